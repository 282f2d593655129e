#pragma once
// A real FTP server for tests: Debian's pyftpdlib run by ftp_server.py on a
// free loopback port, serving a private temporary folder to one user. The
// options make it misbehave on purpose. The server starts in the constructor
// (or the constructor throws) and is stopped, and its folders removed, in the
// destructor; it also ends by itself when the test process dies.
// Header-only, so that any test program can use it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ftptest {

struct FtpServerOptions {
  std::string user = "tarnel";
  std::string password = "qa57re19";
  std::string account;                // non-empty: a good PASS gets 332, then ACCT is needed
  std::vector<std::string> greeting;  // raw greeting lines instead of one "220 ..."
  std::vector<std::string> replies;   // "CMD=TEXT": answer CMD with TEXT ('\n' splits lines);
                                      // "CMD arg=TEXT" answers only that whole line
  std::vector<std::string> stall;     // commands never answered
  std::vector<std::string> closeOn;   // commands (or whole lines "CMD arg") that make the
                                      // server end the control connection (a data
                                      // connection stays open until the client closes)
  long long dropDataAfter = -1;       // RETR: reset the data connection after this many bytes
  long long listingSize = -1;         // NLST/LIST: this many bytes of generated names
  std::string masquerade;             // address announced in 227 replies
  std::optional<std::string> nlst;    // NLST: these bytes as the listing
  // Non-empty: TLS is offered (and required) with a certificate for this
  // name, signed by the authority in TlsCaFile(); OtherCaFile() names one
  // that signed nothing.
  std::string tlsName;
  std::string tlsValidity = "current";  // the certificate's dates: "expired", "not-yet-valid"
  long long cutTlsDataAfter = -1;     // RETR over TLS: end the data connection after this
                                      // many bytes without close_notify, and reply 226
  std::string afterAuth;              // sent in plain with the 234 to AUTH TLS (scripted: "|" ends a line)
  unsigned short port = 0;            // the real server's port; 0: a free one

  // Instead of the real server, scripted_server.py: it plays a script of
  // steps for each RETR, so the test decides in which order replies, data,
  // closes and resets happen (the steps are listed there). Only greeting
  // (where "sleep:MS" holds the next line) and stall apply besides these.
  bool scripted = false;
  std::vector<std::string> scripts;   // "NAME=STEPS" for RETR NAME; several for one
                                      // name are played in turn, one per RETR
  std::string defaultScript;          // for every other file
  std::vector<std::string> stray;     // "CMD=N": N unsolicited replies after CMD's
  std::vector<std::string> slow;      // "CMD=MS": CMD is answered only after MS
  std::vector<std::string> trickle;   // "CMD=MS": CMD is answered by a continuation line
                                      // every MS, and the reply never ends
  bool refuseRest = false;            // REST gets 502 (otherwise the next RETR resumes)
  bool ignoreRest = false;            // REST gets 350, and RETR sends the whole file
  bool refuseSize = false;            // SIZE gets 502
  int pasvClosed = 0;                 // the N-th PASV announces a port nobody listens on
  std::vector<std::string> pasvText;  // "N=TEXT": the N-th PASV is answered with TEXT
  bool timeline = false;              // each RETR's offset and the bytes of its data steps
                                      // are recorded (Timeline())
  // TLS of the scripted server (its certificate names 127.0.0.1; TlsCaFile()):
  bool scriptedTls = false;
  std::string authGate;               // the control connection's handshake waits for this file
  std::vector<std::string> earlyData; // "CMD=TEXT": TEXT in plain on a data connection made
                                      // when CMD (PORT or REST) comes, before its reply
};

class FtpTestServer {
public:
  explicit FtpTestServer(const FtpServerOptions& options = {});
  ~FtpTestServer();
  FtpTestServer(const FtpTestServer&) = delete;
  FtpTestServer& operator=(const FtpTestServer&) = delete;

  unsigned short Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }

  // The folder the user sees as "/".
  const std::filesystem::path& Root() const { return root_; }
  // A private folder for the test's own files (local copies).
  const std::filesystem::path& Scratch() const { return scratch_; }
  // With tlsName: the authority that signed the server's certificate, and
  // one that signed nothing.
  std::string TlsCaFile() const { return (base_ / "ca.pem").string(); }
  std::string OtherCaFile() const { return (base_ / "other-ca.pem").string(); }

  // Creates a file (and its folders) below Root().
  void WriteFile(const std::string& name, const std::string& bytes) const;
  // A file of the given size below Root() whose blocks are mostly holes;
  // the last bytes are tail so that the end of a transfer can be checked.
  void WriteSparseFile(const std::string& name, std::uint64_t size, const std::string& tail) const;

  // The scripted server with timeline: the bytes each RETR sent, in order.
  std::vector<long long> BytesSentByRetr() const;
  // Every command line the server received so far, in order.
  std::vector<std::string> Commands() const;
  // The command lines that start with one of prefixes, in order, from the
  // from-th line on.
  std::vector<std::string> CommandsStartingWith(const std::vector<std::string>& prefixes, std::size_t from = 0) const;
  // The real server: waits until count control connections have ended, so
  // that every command sent on them is in Commands(); false when ms passed.
  bool WaitForEndedConnections(std::size_t count, int ms = 10000) const;

private:
  void AddRealServerOptions(std::vector<std::string>& args, const FtpServerOptions& options);
  void Spawn(std::vector<std::string>& args);
  void Stop();

  std::filesystem::path base_, root_, scratch_, log_, endsLog_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

// Deterministic bytes of every value 0..255, for byte-exact comparisons.
std::string PatternBytes(std::size_t size, unsigned seed = 1);

// The whole content of a local file ("" when it does not exist).
std::string ReadWholeFile(const std::filesystem::path& path);

// ---------------------------------------------------------------- implementation

namespace detail {

inline constexpr int kStartLimitMs = 15000;

inline std::filesystem::path MakeTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvn7-ftp-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

// Reads the "PORT <n>" line the script prints once it listens.
inline unsigned short ReadPortLine(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("FTP test server did not start in time");
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[128];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("FTP test server ended before it listened");
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (text.rfind("PORT ", 0) != 0) throw std::runtime_error("FTP test server said: " + text);
  return static_cast<unsigned short>(std::stoi(text.substr(5)));
}

inline void AddOption(std::vector<std::string>& args, const char* name, const std::string& value) {
  args.push_back(name);
  args.push_back(value);
}

}  // namespace detail

inline FtpTestServer::FtpTestServer(const FtpServerOptions& options) {
  base_ = detail::MakeTempFolder();
  root_ = base_ / "root";
  scratch_ = base_ / "local";
  log_ = base_ / "commands.log";
  endsLog_ = base_ / "ends.log";
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(scratch_);

  std::vector<std::string> args{"/usr/bin/python3"};
  if (options.scripted) {
    args.push_back(KVN7_SOURCE_DIR "/tests/support/ftp/scripted_server.py");
    detail::AddOption(args, "--root", root_.string());
    detail::AddOption(args, "--log", log_.string());
    for (const auto& script : options.scripts) detail::AddOption(args, "--script", script);
    if (!options.defaultScript.empty()) detail::AddOption(args, "--default-script", options.defaultScript);
    for (const auto& stray : options.stray) detail::AddOption(args, "--stray", stray);
    for (const auto& line : options.greeting) detail::AddOption(args, "--greeting", line);
    for (const auto& cmd : options.stall) detail::AddOption(args, "--stall", cmd);
    for (const auto& cmd : options.slow) detail::AddOption(args, "--slow", cmd);
    for (const auto& cmd : options.trickle) detail::AddOption(args, "--trickle", cmd);
    for (const auto& text : options.pasvText) detail::AddOption(args, "--pasv-text", text);
    if (options.refuseRest) args.push_back("--no-rest");
    if (options.ignoreRest) args.push_back("--ignore-rest");
    if (options.refuseSize) detail::AddOption(args, "--refuse", "SIZE");
    if (options.scriptedTls) detail::AddOption(args, "--tls-work", base_.string());
    if (!options.afterAuth.empty()) detail::AddOption(args, "--after-auth", options.afterAuth);
    if (!options.authGate.empty()) detail::AddOption(args, "--auth-gate", options.authGate);
    for (const auto& early : options.earlyData) detail::AddOption(args, "--early-data", early);
    if (options.pasvClosed > 0) detail::AddOption(args, "--pasv-closed", std::to_string(options.pasvClosed));
    if (options.timeline) detail::AddOption(args, "--timeline", (base_ / "timeline.log").string());
  } else {
    args.push_back(KVN7_SOURCE_DIR "/tests/support/ftp/ftp_server.py");
    detail::AddOption(args, "--root", root_.string());
    detail::AddOption(args, "--log", log_.string());
    detail::AddOption(args, "--ends-log", endsLog_.string());
    AddRealServerOptions(args, options);
  }
  Spawn(args);
}

inline void FtpTestServer::AddRealServerOptions(std::vector<std::string>& args, const FtpServerOptions& options) {
  detail::AddOption(args, "--user", options.user);
  if (options.port != 0) detail::AddOption(args, "--port", std::to_string(options.port));
  detail::AddOption(args, "--password", options.password);
  if (!options.account.empty()) detail::AddOption(args, "--account", options.account);
  for (const auto& line : options.greeting) detail::AddOption(args, "--greeting", line);
  for (const auto& reply : options.replies) detail::AddOption(args, "--reply", reply);
  for (const auto& cmd : options.stall) detail::AddOption(args, "--stall", cmd);
  for (const auto& cmd : options.closeOn) detail::AddOption(args, "--close-on", cmd);
  if (options.dropDataAfter >= 0) detail::AddOption(args, "--drop-data-after", std::to_string(options.dropDataAfter));
  if (options.listingSize >= 0) detail::AddOption(args, "--listing-size", std::to_string(options.listingSize));
  if (!options.masquerade.empty()) detail::AddOption(args, "--masquerade", options.masquerade);
  if (!options.tlsName.empty()) {
    detail::AddOption(args, "--tls-name", options.tlsName);
    detail::AddOption(args, "--tls-work", base_.string());
    detail::AddOption(args, "--tls-validity", options.tlsValidity);
  }
  if (options.cutTlsDataAfter >= 0)
    detail::AddOption(args, "--cut-tls-data-after", std::to_string(options.cutTlsDataAfter));
  if (!options.afterAuth.empty()) detail::AddOption(args, "--after-auth", options.afterAuth);
  if (options.nlst) {
    const auto listing = base_ / "nlst.txt";
    std::ofstream(listing, std::ios::binary) << *options.nlst;
    detail::AddOption(args, "--nlst-file", listing.string());
  }
}

inline void FtpTestServer::Spawn(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    pid_ = -1;
    std::filesystem::remove_all(base_);
    throw std::runtime_error("cannot start /usr/bin/python3 for the FTP test server");
  }
  try {
    port_ = detail::ReadPortLine(out[0]);
  } catch (...) {
    close(out[0]);
    Stop();
    std::filesystem::remove_all(base_);
    throw;
  }
  close(out[0]);
}

inline FtpTestServer::~FtpTestServer() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(base_, ignored);
}

inline void FtpTestServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {  // up to 2 s for a clean end
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

inline void FtpTestServer::WriteFile(const std::string& name, const std::string& bytes) const {
  const auto path = root_ / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void FtpTestServer::WriteSparseFile(const std::string& name, std::uint64_t size,
                                    const std::string& tail) const {
  const auto path = root_ / name;
  std::filesystem::create_directories(path.parent_path());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  const off_t at = static_cast<off_t>(size - tail.size());
  const bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                  pwrite(fd, tail.data(), tail.size(), at) == static_cast<ssize_t>(tail.size());
  close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

inline std::vector<std::string> FtpTestServer::Commands() const {
  std::vector<std::string> lines;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<long long> FtpTestServer::BytesSentByRetr() const {
  std::vector<long long> sent;
  std::ifstream in(base_ / "timeline.log");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string time, event;
    long long count = 0;
    fields >> time >> event >> count;
    if (event == "retr") sent.push_back(0);
    if (event == "data" && !sent.empty()) sent.back() += count;
  }
  return sent;
}

inline std::vector<std::string> FtpTestServer::CommandsStartingWith(const std::vector<std::string>& prefixes,
                                                                    std::size_t from) const {
  const std::vector<std::string> lines = Commands();
  std::vector<std::string> found;
  for (std::size_t i = from; i < lines.size(); ++i)
    for (const std::string& prefix : prefixes)
      if (lines[i].rfind(prefix, 0) == 0) found.push_back(lines[i]);
  return found;
}

inline bool FtpTestServer::WaitForEndedConnections(std::size_t count, int ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::ifstream in(endsLog_);
    std::size_t ended = 0;
    for (std::string line; std::getline(in, line);) ++ended;
    if (ended >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

inline std::string PatternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return bytes;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace ftptest
