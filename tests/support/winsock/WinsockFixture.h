// What the transport tests share: the stack's process-wide pieces started
// for each test, a bounded message pump, and a Winsock port that records its
// events in order and takes every byte it is offered.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/MessagePump.h"

#include <functional>
#include <string>
#include <vector>

#include "winsock/WsDispatcher.h"
#include "winsock/WsPort.h"

namespace wstest {

using kvn7test::PumpFor;
using kvn7test::PumpUntil;

class WinsockTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;


  // Messages of the exceptions the application was asked to show.
  std::vector<std::string> Shown;
};

class TRecordingPort {
public:
  // A port on the Winsock layer: a client of 127.0.0.1:Port, or a server
  // listening on Port.
  TRecordingPort(TWsMode Mode, int Port, bool Telnet = false);

  // "opened", "connect", "accept <a.b.c.d>", "refuse", "error <code>",
  // "closed", "disconnect", in the order they happened.
  std::vector<std::string> Events;
  // Every byte offered through OnDataAvailable.
  std::string Data;
  // The answer to the next peers that ask to connect.
  bool Accept = true;
  // Runs inside OnDataAvailable after the bytes are taken.
  std::function<void()> OnData;
  // Last, so that it closes (and records) before the records go.
  TCustomWinsockPort Port{nullptr};

  // The port's dispatcher, none while closed.
  TWinsockDispatcher* Dispatcher();
  bool Carrier();
  int Count(const std::string& Event) const;
};

}  // namespace wstest
