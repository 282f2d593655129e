#pragma once
// A loopback listener that plays the server for a client port; the test's
// thread writes the server's bytes with plain system calls.

#include <string>

class TLoopbackServer {
public:
  TLoopbackServer();  // listens on a free loopback port
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  int Port() const { return port_; }
  // Waits (at most 3 s) for the next client, dropping the previous one;
  // false when none came.
  bool Accept();
  // Sends every byte; false when the connection failed.
  bool Send(const std::string& Bytes);

private:
  int listener_ = -1;
  int peer_ = -1;
  int port_ = 0;
};
