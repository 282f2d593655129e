// Plain loopback sockets for the other end of a port's connection: a
// listener that plays the server for a client port, and peers that play the
// server's or the client's side. They use the system's sockets directly, so
// they see the bytes exactly as they travel.
#pragma once

#include <string>

namespace wstest {

class TTestPeer {
public:
  explicit TTestPeer(int fd = -1) : fd_(fd) {}
  ~TTestPeer();
  TTestPeer(TTestPeer&& other) noexcept;
  TTestPeer& operator=(TTestPeer&& other) noexcept;

  bool Valid() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // Sends every byte (waiting while the socket is full).
  void Send(const std::string& bytes);
  // Reads what has arrived, without waiting; notes the end of the stream.
  void Poll();
  // Waits until at least count bytes have arrived (or the stream ended, or
  // ms passed) and returns everything received so far.
  const std::string& ReceiveAtLeast(size_t count, int ms = 3000);
  // Waits until the peer closed the connection; false when ms passed.
  bool WaitClosed(int ms = 3000);
  const std::string& Received() const { return received_; }
  void ClearReceived() { received_.clear(); }
  bool Ended() const { return ended_; }

  // Closes normally, or with a reset (the other side sees 10054).
  void Close();
  void Reset();

private:
  int fd_;
  std::string received_;
  bool ended_ = false;
};

class TTestListener {
public:
  TTestListener();  // listens on a free loopback port
  ~TTestListener();
  TTestListener(const TTestListener&) = delete;
  TTestListener& operator=(const TTestListener&) = delete;

  int Port() const { return port_; }
  // Waits for the next connection; an invalid peer when ms passed.
  TTestPeer Accept(int ms = 3000);

private:
  int fd_ = -1;
  int port_ = 0;
};

// A peer connected to 127.0.0.1:port (invalid when refused).
TTestPeer ConnectPeer(int port);

}  // namespace wstest
