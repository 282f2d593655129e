#pragma once
// Debian's vsftpd with TLS forced for logins and data connections, and data
// connections that must resume the control connection's session, run by
// tls_vsftpd.py on a free loopback port. Its certificate is made at start,
// signed by a test authority (CaFile) for the name given (an address or a
// host name); OtherCaFile is an authority that signed nothing. The server
// serves Root() to the anonymous user, read only. It is stopped, and its
// folders removed, in the destructor.
// Header-only, so that any test program can use it.


#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace ftptest {

class TlsFtpServer {
public:
  // Listening on Address (127.0.0.1 or ::1); with Plain, TLS is off.
  explicit TlsFtpServer(const std::string& certificateName = "127.0.0.1",
                        const std::string& Address = "127.0.0.1", bool Plain = false) {
    base_ = detail::MakeTempFolder();
    root_ = base_ / "root";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(base_ / "work");
    // The anonymous user's folder is read by vsftpd's unprivileged user.
    std::filesystem::permissions(base_, std::filesystem::perms::owner_all |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
    const std::string script = std::string(KVN7_SOURCE_DIR) + "/tests/support/ftp/tls_vsftpd.py";
    kvn7test::ChildProcess::Options options;
    std::vector<std::string> arguments = {script, "--root", root_.string(), "--work",
                                          (base_ / "work").string(), "--name", certificateName,
                                          "--address", Address};
    if (Plain) arguments.push_back("--plain");
    if (!process_.Start("/usr/bin/python3", arguments, options) ||
        !process_.WaitForOutput("\n", std::chrono::seconds(30))) {
      Stop();
      throw std::runtime_error("the TLS FTP server did not start: " + process_.Output());
    }
    const std::string& line = process_.Output();
    if (line.rfind("PORT ", 0) != 0) {
      Stop();
      throw std::runtime_error("the TLS FTP server did not start: " + line);
    }
    port_ = static_cast<unsigned short>(std::stoi(line.substr(5)));
  }

  ~TlsFtpServer() { Stop(); }
  TlsFtpServer(const TlsFtpServer&) = delete;
  TlsFtpServer& operator=(const TlsFtpServer&) = delete;

  unsigned short Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }
  const std::filesystem::path& Root() const { return root_; }
  std::string CaFile() const { return (base_ / "work" / "ca.pem").string(); }
  std::string OtherCaFile() const { return (base_ / "work" / "other-ca.pem").string(); }

  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
    std::filesystem::permissions(root_ / name, std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write |
                                                   std::filesystem::perms::others_read);
  }

private:
  void Stop() {
    process_.Stop(std::chrono::seconds(10));
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  std::filesystem::path base_, root_;
  kvn7test::ChildProcess process_;
  unsigned short port_ = 0;
};

}  // namespace ftptest
