// The command line's options, answered before the window opens: usage, version, wrong settings.
#include "app/ProgramOptions.h"

#include <algorithm>

#include "app/DownloadRetries.h"
#include "app/DownloadServer.h"
#include "app/uGetUpdateFile.h"
#include "platform/vcl/Exceptions.h"
#include "publish/PublishCommand.h"
#include "verify/TrustedKey.h"

namespace {

// The raw string keeps the backslash of C:\Ravelstone as written. It ends mid-sentence after "the
// first being the main one; " so that --help can put the default servers between it and
// kUsageRest.
constexpr const char* kUsage = R"(Usage: kvn7setup [product-code [language]]
       kvn7setup --publish FOLDER --product CODE --key SECRET_KEY [--block-size BYTES]
       kvn7setup --help | --version

Fetches the installation files of the product Kelvanor from the download
server into C:\Ravelstone ($KVN7_ROOT/Ravelstone) and starts its installer.

Arguments:
  product-code   the server folder is //<product-code>_program (default //KVN7_program)
  language       C for Chinese, anything else for English; with fewer than
                 two arguments the program starts in Chinese

Options:
  -h, --help     print this help and exit
  --version      print the version and exit

Publishing (for the vendor):
  --publish FOLDER --product CODE --key SECRET_KEY [--block-size BYTES]
                 writes FOLDER's BLOCKSUMS (the SHA-256 of each block of
                 each file; blocks of 1048576 bytes unless BYTES, a power of
                 two from 4096 to 67108864) and SHA256SUMS (every file and
                 BLOCKSUMS), signs SHA256SUMS with minisign and SECRET_KEY
                 (asking for its password, if it has one) for product CODE,
                 and checks the result with the key the program trusts
                 (KVN7_PUBLIC_KEY below, or the one built in) before it
                 replaces the folder's lists. FOLDER must hold Setup.exe and
                 plain files only. Exit status 0 published, 1 refused or
                 failed (the folder is left as it was), 2 usage error

Environment:
  KVN7_SERVER    the download server: host, host:port, [IPv6 address],
                 [IPv6 address]:port or a bare IPv6 address (port 1..65535);
                 several separated by commas are tried in order, the first
                 being the main one; )";

// After the default servers.
constexpr const char* kUsageRest = R"(
  KVN7_ROOT      the folder that stands for drive C: (default: the home folder)
  KVN7_FRONTEND  window or console (default: the window when a display can be opened)
  KVN7_ANSWER    yes or no: how the console answers questions once its input
                 has ended (default no); a warning that files failed is
                 always answered no
  KVN7_RETRIES   how often a file whose transfer broke is tried again,
                 going on from the bytes received, and a server's connection
                 or login that failed for a passing reason is tried again
                 before the next server (0 to 100, default 3); with retries
                 or several servers, a server's connect and login, each
                 reply and a transfer without data time out after 30 s
  KVN7_COMn      the terminal device of serial port COMn, e.g. KVN7_COM1=/dev/ttyUSB0
  KVN7_PUBLIC_KEY
                 the vendor's minisign public key (its base64 line, or the path
                 of its .pub file) when the program has none built in; with a
                 key, the product folder's SHA256SUMS must carry a good
                 signature (SHA256SUMS.minisig) and every file must match it
  KVN7_TLS       auto, require or off: TLS (explicit FTPS) on the control and
                 data connections. auto (default): asked for, and a server that
                 refuses it is used in plain, which the run says; require: a
                 refusal stops the run; off: never asked
  KVN7_TLS_CA    a PEM file of the authorities that may sign the server's
                 certificate (default: the system's store)

Front ends:
  window         the program's window on the X display
  console        prints what the window shows, one line each, and reads the
                 user's actions from standard input, one per line: a button's
                 caption, or download, install, language, passive, exit; a
                 dialog takes the next line as its answer (yes, no, cancel, ok)

Exit status:
  0  every listed file was received
  1  some file failed, or the run could not complete
  2  usage or configuration error (an unknown option, a malformed KVN7_SERVER,
     KVN7_PUBLIC_KEY, KVN7_TLS or KVN7_RETRIES), or another copy is already
     working in the same folder
)";

}  // namespace

// Gives an exit status when the program must end now: 0 after help or version, the publish
// command's own status, or kExitUsage. It gives none when no option ended it; text goes to out and
// complaints to err.
std::optional<int> CheckProgramOptions(const std::vector<std::string>& args, std::ostream& out,
                                       std::ostream& err) {
  // --publish anywhere hands the whole list to the publish command before any option is checked,
  // so its --product, --key and --block-size are never taken for unknown options.
  if (std::find(args.begin(), args.end(), kPublishOption) != args.end()) return RunPublish(args, out, err);
  for (const std::string& arg : args) {
    // Words without a leading dash are the product code and language, left for later; an empty
    // argument is skipped too, while a lone "-" is an unknown option.
    if (arg.empty() || arg[0] != '-') continue;
    // The first dash argument decides alone: "--version --bogus" prints the version and exits 0,
    // while "--bogus --help" reports the unknown option.
    if (arg == "--help" || arg == "-h") {
      const std::string builtIn = BuiltInServers();
      // With no servers built in, the line ends "the first being the main one; default " followed
      // by the default host and " on the FTP port"; otherwise it lists the built-in ones.
      out << kUsage << (builtIn.empty() ? "default " + std::string(kDefaultServerHost) + " on the FTP port"
                                         : "built in: " + builtIn)
          << kUsageRest;
      return 0;
    }
    if (arg == "--version") {
      out << "kvn7setup (KVN7 Setup), updated on " << kUpdateDate << "\n";
      return 0;
    }
    err << "kvn7setup: unknown option \"" << arg << "\"; try kvn7setup --help\n";
    // The usage error status, the 2 of the help text's exit table.
    return kExitUsage;
  }
  try {
    // Each reader of the environment is called here only for its throw, and its result is dropped.
    // The order is servers, then key, TLS mode and retries, so only the first malformed setting is
    // reported.
    DownloadServers();
    TrustedKey();
    DownloadTlsMode();
    DownloadRetries();
  } catch (const vcl::Exception& e) {
    err << "kvn7setup: " << e.what() << "\n";
    return kExitUsage;
  }
  // None: no option ended the program.
  return std::nullopt;
}
