// The server fixture itself: it must start, speak FTP on its port, record
// the commands it gets and misbehave when asked, or the client tests that
// build on it prove nothing.
#include "tests/support/ftp/FtpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class RawControl {
public:
  explicit RawControl(unsigned short port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~RawControl() { close(fd_); }
  void Send(const std::string& line) { (void)!write(fd_, (line + "\r\n").data(), line.size() + 2); }
  // Everything that arrives within ms milliseconds of quiet.
  std::string Read(int ms = 500) {
    std::string text;
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

private:
  int fd_ = -1;
};

TEST(FtpTestServer, ServesLogsAndMisbehavesOnRequest) {
  ftptest::FtpServerOptions options;
  options.greeting = {"220-one", "two", "220 three"};
  options.stall = {"PWD"};
  ftptest::FtpTestServer server(options);
  ASSERT_NE(server.Port(), 0);

  RawControl control(server.Port());
  EXPECT_EQ(control.Read(), "220-one\r\ntwo\r\n220 three\r\n");
  control.Send("USER tarnel");
  EXPECT_EQ(control.Read().substr(0, 4), "331 ");
  control.Send("PASS qa57re19");
  EXPECT_EQ(control.Read().substr(0, 4), "230 ");
  control.Send("PWD");
  EXPECT_EQ(control.Read(300), "");  // stalled
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"USER tarnel", "PASS qa57re19", "PWD"}));
}

}  // namespace
