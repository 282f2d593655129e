// A port on the serial device layer over a pseudo-terminal pair: opening,
// its failures, received bytes as OnDataAvailable on the main thread, output
// through SendString, and a close from inside that event.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "errors/CommErrors.h"
#include "errors/ErrorCodes.h"
#include "platform/vcl/Thread.h"
#include "platform/win/Windows.h"
#include "port/ComPort.h"
#include "port/MessagePump.h"
#include "port/SerialDispatcher.h"
#include "tests/support/PtyPair.h"
#include "tests/support/port/DispatcherFixture.h"

namespace kvn7test {
namespace {

using namespace std::chrono_literals;

template <class Condition>
bool PumpUntil(Condition Done, std::chrono::milliseconds Limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!HandleOneMessage()) win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, win::QS_ALLINPUT);
  }
  return true;
}

class SerialPortTest : public DispatcherTest {
protected:
  SerialPortTest() {
    vcl::StartThreadSynchronization();
    Pty.MapComPort(3);
    Port->SetComNumber(3);
    Port->SetOnDataAvailable(TTriggerAvailEvent([this](vcl::TObject*, uint16_t Count) {
      std::string bytes(Count, '\0');
      Port->Dispatcher()->TakeBlock(bytes.data(), Count);
      Received += bytes;
      Thread = win::GetCurrentThreadId();
      if (CloseWhenReceived) Port->SetOpen(false);
    }));
  }
  ~SerialPortTest() override {
    Port.reset();
    vcl::StopThreadSynchronization();
  }

  TPtyPair Pty;
  std::unique_ptr<TCustomComPort> Port = std::make_unique<TCustomComPort>(nullptr);
  std::string Received;
  win::DWORD Thread = 0;
  bool CloseWhenReceived = false;
};

TEST_F(SerialPortTest, ReceivedBytesRaiseOnDataAvailableOnTheMainThread) {
  Port->SetOpen(true);
  ASSERT_EQ(Port->PortState(), psOpen);
  EXPECT_NE(dynamic_cast<TSerialDispatcher*>(Port->Dispatcher()), nullptr);
  Pty.Send("ping");
  ASSERT_TRUE(PumpUntil([this] { return Received.size() >= 4; }));
  EXPECT_EQ(Received, "ping");
  EXPECT_EQ(Thread, win::GetCurrentThreadId());
  Port->SendString("pong");
  EXPECT_EQ(Pty.Receive(4), "pong");
}

TEST_F(SerialPortTest, AClosingEventHandlerClosesThePortOnceTheDeliveryEnded) {
  Port->SetOpen(true);
  CloseWhenReceived = true;
  Pty.Send("bye");
  ASSERT_TRUE(PumpUntil([this] { return Port->PortState() == psClosed; }));
  EXPECT_FALSE(Port->Open());
  EXPECT_EQ(Received, "bye");
  // The device is free for the next open.
  CloseWhenReceived = false;
  Port->SetOpen(true);
  EXPECT_EQ(Port->PortState(), psOpen);
}

TEST_F(SerialPortTest, OpenFailuresRaiseTheirCommExceptions) {
  struct TCase {
    const char* Setting;  // what COM3 stands for; null: the pair
    uint8_t TapiMode;
    int32_t Code;
  };
  TSerialDispatcher holder(nullptr);
  for (const TCase& c : {TCase{"/nonexistent/tty", 1, ecBadId}, TCase{nullptr, 1, ecAlreadyOpen},
                         TCase{nullptr, 2, ecNotOpenedByTapi}}) {
    if (c.Setting)
      setenv("KVN7_COM3", c.Setting, 1);
    else
      Pty.MapComPort(3);
    if (c.Code == ecAlreadyOpen) {
      ASSERT_EQ(holder.OpenNamedDevice("COM3", 19200, 0, 8, 1, 4096, 4096, 0), 0);
    }
    Port->SetTapiMode(c.TapiMode);
    try {
      Port->SetOpen(true);
      ADD_FAILURE() << "opened: " << c.Code;
    } catch (const ECommException& e) {
      EXPECT_EQ(e.ErrorCode, c.Code);
    }
    EXPECT_EQ(Port->PortState(), psClosed);
    EXPECT_FALSE(Port->Open());
  }
}

}  // namespace
}  // namespace kvn7test
