// Data packets over a serial port: the dispatch thread scans the bytes and
// the packet's events run on the main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "errors/Startup.h"
#include "packet/DataPacket.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Thread.h"
#include "platform/win/Windows.h"
#include "port/ComPort.h"
#include "port/DispatcherList.h"
#include "port/TickClock.h"
#include "tests/support/MessagePump.h"
#include "tests/support/PtyPair.h"

namespace {

using namespace std::chrono_literals;

using kvn7test::PumpUntil;

class SerialPacketTest : public ::testing::Test {
protected:
  void SetUp() override {
    StartCommErrors();
    StartDispatcherList();
    StartTickClock();
    StartPacketManagerList();
    vcl::StartThreadSynchronization();
    Pty.MapComPort(4);
    Port = std::make_unique<TCustomComPort>(nullptr);
    Port->SetComNumber(4);
    Packet = std::make_unique<TDataPacket>(nullptr);
    Packet->SetStartCond(scAnyData);
    Packet->SetEndString("\r\n");
    Packet->SetEndCond({ecString});
    Packet->SetTimeOut(0);
    Packet->OnStringPacket = [this](vcl::TObject*, const std::string& Line) {
      Lines.push_back(Line);
      Threads.push_back(win::GetCurrentThreadId());
    };
    Packet->SetComPort(Port.get());
  }
  void TearDown() override {
    Packet.reset();
    Port.reset();
    vcl::StopThreadSynchronization();
    StopPacketManagerList();
    StopTickClock();
    StopDispatcherList();
    StopCommErrors();
  }

  kvn7test::TPtyPair Pty;
  std::unique_ptr<TCustomComPort> Port;
  std::unique_ptr<TDataPacket> Packet;
  std::vector<std::string> Lines;
  std::vector<win::DWORD> Threads;
};

TEST_F(SerialPacketTest, LinesFromThePeerAreDeliveredOnTheMainThread) {
  Port->SetOpen(true);
  Packet->SetEnabled(true);
  Pty.Send("220 Ready\r\n331 Pass");
  Pty.Send("word required\r\n");
  ASSERT_TRUE(PumpUntil([this] { return Lines.size() >= 2; }));
  EXPECT_EQ(Lines, (std::vector<std::string>{"220 Ready\r\n", "331 Password required\r\n"}));
  for (win::DWORD thread : Threads) EXPECT_EQ(thread, win::GetCurrentThreadId());
  // The dispatch thread may still be inside the notification that brought
  // the last line; the close then ends once that notification has.
  Port->SetOpen(false);
  EXPECT_TRUE(PumpUntil([this] { return Port->PortState() == psClosed; }));
}

}  // namespace
