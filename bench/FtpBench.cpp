// ftpbench: drives TFtpClient the way the download controller does, without
// the window and its fixed pauses: log in, change into a folder, take its
// name list, retrieve every listed file into a local folder, log out.
//
//   ftpbench HOST PORT USER PASSWORD FOLDER OUTDIR [active] [addresses=A/P,A/P...]
//
// With addresses=, every name HOST resolves to those numeric addresses, each
// with its own port, in the order given (a dual-stack name whose addresses
// behave as the benchmark wants).
//
// Prints one line "files=N bytes=B transfer_s=T logout_s=L" on success, where
// transfer_s runs from the start of Login to the last file's fsTransferDone
// and logout_s is Logout's own wait. Exits with 1 on any FTP error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/CommStack.h"
#include "ftp/FtpClient.h"
#include "platform/vcl/Application.h"
#include "platform/win/Windows.h"
#include "platform/wsock32/Winsock.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The names of a name list, one a line, without blanks at either end.
std::vector<std::string> ListedNames(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.remove_suffix(1);
    while (!line.empty() && static_cast<unsigned char>(line.front()) <= ' ') line.remove_prefix(1);
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

// The addresses every name resolves to, as "address/port" texts.
std::vector<std::string> GivenAddresses;

int GivenGetAddrInfo(const char*, const char*, const wsock32::addrinfo*, wsock32::addrinfo** res) {
  *res = nullptr;
  wsock32::addrinfo hints{};
  hints.ai_flags = wsock32::AI_NUMERICHOST;
  hints.ai_socktype = wsock32::SOCK_STREAM;
  wsock32::addrinfo** tail = res;
  for (const std::string& given : GivenAddresses) {
    const std::size_t slash = given.rfind('/');
    if (const int error = wsock32::getaddrinfo(given.substr(0, slash).c_str(),
                                               given.substr(slash + 1).c_str(), &hints, tail))
      return error;
    while (*tail) tail = &(*tail)->ai_next;
  }
  return 0;
}

// Takes over the socket library's getaddrinfo: the client's socket component binds
// the library's entry points again as it starts, and so this one.
void UseGivenAddresses(std::string_view list) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    GivenAddresses.emplace_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  win::ModuleExports exports = wsock32::Exports();
  exports["getaddrinfo"] = reinterpret_cast<win::FARPROC>(&GivenGetAddrInfo);
  win::RegisterModule("WSOCK32", exports);
}

class TBenchRun {
public:
  TBenchRun(std::string folder, std::string outDir) : folder_(std::move(folder)), outDir_(std::move(outDir)) {
    Client.OnFtpStatus = vcl::Method<void(vcl::TObject*, TFtpStatusCode, const char*)>(this, &TBenchRun::Status);
    Client.OnFtpError = vcl::Method<void(vcl::TObject*, int32_t, const char*)>(this, &TBenchRun::Error);
  }

  TFtpClient Client{nullptr};
  bool Failed = false;
  std::size_t Files = 0;
  int64_t Bytes = 0;

private:
  void Status(vcl::TObject*, TFtpStatusCode code, const char* text) {
    switch (code) {
      case fsLoggedIn:
        Client.ChangeDir(folder_);
        break;
      case fsComplete:
        if (!listed_) Client.ListDir("", false);
        break;
      case fsDataAvailable:
        if (listed_) break;
        listed_ = true;
        queue_ = ListedNames(text ? text : "");
        if (queue_.empty()) Fail("empty name list");
        else RetrieveNext();
        break;
      case fsTransferDone:
        Bytes += Client.BytesTransferred();
        ++Files;
        RetrieveNext();
        break;
      case fsTimeout:
        Fail("transfer timed out");
        break;
      case fsClosed:
      case fsLoggedOut:
        if (next_ < queue_.size() || !listed_) Fail("connection closed");
        break;
      default:
        break;
    }
  }

  void Error(vcl::TObject*, int32_t code, const char* text) {
    std::fprintf(stderr, "ftpbench: FTP error %d %s\n", code, text ? text : "");
    Fail("FTP error");
  }

  void RetrieveNext() {
    if (next_ == queue_.size()) {
      win::PostQuitMessage(0);
      return;
    }
    const std::string& name = queue_[next_++];
    if (!Client.Retrieve(name, outDir_ + "/" + name, rmReplace)) Fail("Retrieve refused");
  }

  void Fail(const char* why) {
    std::fprintf(stderr, "ftpbench: %s\n", why);
    Failed = true;
    win::PostQuitMessage(1);
  }

  std::string folder_, outDir_;
  std::vector<std::string> queue_;
  std::size_t next_ = 0;
  bool listed_ = false;
};

int Run(int argc, char** argv) {
  bool active = false;
  bool usage = argc < 7;
  for (int i = 7; i < argc && !usage; ++i) {
    const std::string_view option = argv[i];
    if (option == "active") active = true;
    else if (option.starts_with("addresses=")) UseGivenAddresses(option.substr(10));
    else usage = true;
  }
  if (usage) {
    std::fprintf(stderr, "usage: [KVN7_TLS_CA=file] ftpbench HOST PORT USER PASSWORD FOLDER OUTDIR "
                         "[active] [addresses=A/P,A/P...]\n");
    return 2;
  }
  // An exception inside an event handler ends the run as a failure.
  static bool failed = false;
  vcl::Application->OnException = [](vcl::TObject*, const std::exception& e) {
    std::fprintf(stderr, "ftpbench: %s\n", e.what());
    failed = true;
    win::PostQuitMessage(1);
  };
  TBenchRun run(argv[5], argv[6]);
  run.Client.SetServerAddress(argv[1]);
  run.Client.SetWsPort(argv[2]);
  run.Client.SetUserName(argv[3]);
  run.Client.SetPassword(argv[4]);
  run.Client.SetPassiveMode(!active);
  run.Client.SetFileType(ftBinary);
  // With KVN7_TLS_CA (the server's authority), everything goes over TLS.
  if (const char* ca = std::getenv("KVN7_TLS_CA"); ca && *ca) {
    run.Client.SetTlsMode(tmRequire);
    run.Client.SetTlsCaFile(ca);
  }
  // A server that never answers ends the run after about 10 s (error -1).
  run.Client.SetConnectTimeout(182);

  const Clock::time_point start = Clock::now();
  if (!run.Client.Login()) {
    std::fprintf(stderr, "ftpbench: Login refused\n");
    return 1;
  }
  win::MSG msg;
  while (win::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    win::TranslateMessage(&msg);
    win::DispatchMessageA(&msg);
  }
  const double transfer = SecondsSince(start);
  const Clock::time_point logoutStart = Clock::now();
  run.Client.Logout();
  const double logout = SecondsSince(logoutStart);
  if (failed || run.Failed) return 1;
  std::printf("files=%zu bytes=%lld transfer_s=%.6f logout_s=%.6f\n", run.Files,
              static_cast<long long>(run.Bytes), transfer, logout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 1;
  try {
    StartCommStack();
    status = Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ftpbench: %s\n", e.what());
  }
  StopCommStack();
  return status;
}
