// A pseudo-terminal pair for serial tests: the port opens the terminal side
// as its serial device (through the KVN7_COMn setting), and the test plays
// the peer on the controlling side.
#pragma once

#include <chrono>
#include <string>

namespace kvn7test {

class TPtyPair {
public:
  TPtyPair();
  ~TPtyPair();
  TPtyPair(const TPtyPair&) = delete;
  TPtyPair& operator=(const TPtyPair&) = delete;

  // The terminal's path, what a comm name is mapped to.
  const std::string& TerminalPath() const { return terminalPath_; }
  // Maps COM<Number> to the terminal for the life of the pair.
  void MapComPort(int Number);

  // The peer sends bytes to the device.
  void Send(const std::string& Bytes);
  // The peer reads what the device sent until Count bytes arrived or the
  // time is up; returns what arrived.
  std::string Receive(size_t Count, std::chrono::milliseconds Limit = std::chrono::seconds(5));
  // The peer reads whatever arrives within Limit.
  std::string ReceiveFor(std::chrono::milliseconds Limit);
  // Fills the way from the device to the peer (the peer reads nothing), so
  // that the device's next writes must wait; Drain takes it all away again.
  // Returns how many bytes filled it.
  size_t Clog();
  std::string Drain(std::chrono::milliseconds Quiet = std::chrono::milliseconds(200));
  // The peer goes away: the terminal side hangs up.
  void HangUp();

private:
  int peer_ = -1;        // the controlling side
  int terminalFd_ = -1;  // the pair's own hold on the terminal side, for Clog
  std::string terminalPath_;
  std::string mapped_;   // the KVN7_COMn setting made, if any
};

}  // namespace kvn7test
