#pragma once
// A real FTP server for tests: Debian's pyftpdlib run by ftp_server.py on a
// free loopback port, serving a private temporary folder to one user. The
// options make it misbehave on purpose. The server starts in the constructor
// (or the constructor throws) and is stopped, and its folders removed, in the
// destructor; it also ends by itself when the test process dies.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ftptest {

struct FtpServerOptions {
  std::string user = "tarnel";
  std::string password = "qa57re19";
  std::string account;                // non-empty: a good PASS gets 332, then ACCT is needed
  std::vector<std::string> greeting;  // raw greeting lines instead of one "220 ..."
  std::vector<std::string> replies;   // "CMD=TEXT": answer CMD with TEXT ('\n' splits lines)
  std::vector<std::string> stall;     // commands never answered
  std::vector<std::string> closeOn;   // commands that make the server close the connection
  long long dropDataAfter = -1;       // RETR: reset the data connection after this many bytes
  long long listingSize = -1;         // NLST/LIST: this many bytes of generated names
  std::string masquerade;             // address announced in 227 replies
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

  // Creates a file (and its folders) below Root().
  void WriteFile(const std::string& name, const std::string& bytes) const;
  // A file of the given size below Root() whose blocks are mostly holes;
  // the last bytes are tail so that the end of a transfer can be checked.
  void WriteSparseFile(const std::string& name, std::uint64_t size, const std::string& tail) const;

  // Every command line the server received so far, in order.
  std::vector<std::string> Commands() const;

private:
  void Stop();

  std::filesystem::path base_, root_, scratch_, log_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

// Deterministic bytes of every value 0..255, for byte-exact comparisons.
std::string PatternBytes(std::size_t size, unsigned seed = 1);

// The whole content of a local file ("" when it does not exist).
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace ftptest
