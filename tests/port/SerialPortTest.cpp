// A port on the serial device layer over a pseudo-terminal pair: opening,
// its failures, received bytes as OnDataAvailable on the main thread, output
// through SendString, and a close from inside that event.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "errors/CommErrors.h"
#include "errors/ErrorCodes.h"
#include "platform/vcl/FrontEnd.h"
#include "platform/vcl/Thread.h"
#include "platform/win/Windows.h"
#include "port/ComPort.h"
#include "port/SerialDispatcher.h"
#include "tests/support/MessagePump.h"
#include "tests/support/PtyPair.h"
#include "tests/support/port/DispatcherFixture.h"

namespace kvn7test {
namespace {

using namespace std::chrono_literals;

using kvn7test::PumpUntil;

// Answers every dialog with the choice of the given caption (Cancel when
// there is none) and keeps what it was shown.
class TAnsweringFrontEnd : public vcl::TFrontEnd {
public:
  // Shown is held by reference, so the vector must outlive this front end; the dialog test hands
  // one vector to two front ends in turn, so their requests pile up in it.
  TAnsweringFrontEnd(std::string Answer, std::vector<vcl::TDialogRequest>& Shown)
      : answer_(std::move(Answer)), shown_(Shown) {}
  void ShowForm(vcl::TForm&) override {}
  void HideForm(vcl::TForm&) override {}
  void Changed(vcl::TControl&, vcl::TChange) override {}
  // Records the request before answering, then returns the result of the first choice whose
  // caption equals the answer exactly, or CancelResult when none does.
  vcl::TModalResult ShowDialog(const vcl::TDialogRequest& Request) override {
    shown_.push_back(Request);
    for (const vcl::TDialogChoice& choice : Request.Choices)
      if (choice.Caption == answer_) return choice.Result;
    return Request.CancelResult;
  }

private:
  std::string answer_;
  std::vector<vcl::TDialogRequest>& shown_;
};

// COM3 and COM7 stand for the pair's terminal, every other port of the
// dialog's range for nothing, while the object lives.
class TSelectablePorts {
public:
  // Sets KVN7_COM1 to KVN7_COM50, replacing any value already there: ports 3 and 7 name the given
  // terminal and the other 48 name a path that does not exist.
  explicit TSelectablePorts(const std::string& Terminal) {
    for (int port = 1; port <= 50; ++port) {
      const std::string setting = "KVN7_COM" + std::to_string(port);
      setenv(setting.c_str(), port == 3 || port == 7 ? Terminal.c_str() : "/nonexistent/tty", 1);
    }
  }
  // Removes all fifty variables, including any set before this object was made.
  ~TSelectablePorts() {
    for (int port = 1; port <= 50; ++port) unsetenv(("KVN7_COM" + std::to_string(port)).c_str());
  }
};

class SerialPortTest : public DispatcherTest {
protected:
  // The handler reads exactly Count bytes from the dispatcher, adds them to Received and records
  // the thread it ran on; with CloseWhenReceived it closes the port from inside the event.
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
  // The port is destroyed first, while thread synchronization is still started, and
  // synchronization is stopped last.
  ~SerialPortTest() override {
    Port.reset();
    vcl::StopThreadSynchronization();
  }

  TPtyPair Pty;
  std::unique_ptr<TCustomComPort> Port = std::make_unique<TCustomComPort>(nullptr);
  // Grows across deliveries; each event adds only the bytes it takes.
  std::string Received;
  // Id of the thread that ran the most recent delivery; 0 until one happens.
  win::DWORD Thread = 0;
  bool CloseWhenReceived = false;
};

// PumpUntil runs the test thread's message loop until the four bytes are in, and the recorded
// thread id shows the event ran on that same thread.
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

// The close is asked for inside OnDataAvailable; the port reaches psClosed only through later
// pumping, after the delivery has returned.
TEST_F(SerialPortTest, AClosingEventHandlerClosesThePortOnceTheDeliveryEnded) {
  Port->SetOpen(true);
  CloseWhenReceived = true;
  Pty.Send("bye");
  ASSERT_TRUE(PumpUntil([this] { return Port->PortState() == psClosed; }));
  EXPECT_FALSE(Port->Open());
  EXPECT_EQ(Received, "bye");
  // The device is free for the next open.
  CloseWhenReceived = false;
  // Reopening succeeds, so the close inside the event let go of the device.
  Port->SetOpen(true);
  EXPECT_EQ(Port->PortState(), psOpen);
}

// Each case points COM3 somewhere, opens, and expects the exception's code, with the port left
// closed.
TEST_F(SerialPortTest, OpenFailuresRaiseTheirCommExceptions) {
  struct TCase {
    const char* Setting;  // what COM3 stands for; null: the pair
    uint8_t TapiMode;
    int32_t Code;
  };
  // Declared outside the loop, so it keeps COM3 open from the second case on; in the third case it
  // still holds the device, yet the expected code is ecNotOpenedByTapi.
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

// With ComNumber 0 an open asks for a port: the dialog lists only COM3 and COM7, the two ports
// that can be opened, followed by Cancel.
TEST_F(SerialPortTest, WithoutANumberTheSelectPortDialogOffersTheOpenablePorts) {
  TSelectablePorts ports(Pty.TerminalPath());
  Port->SetComNumber(0);
  std::vector<vcl::TDialogRequest> shown;

  vcl::SetFrontEnd(std::make_unique<TAnsweringFrontEnd>("Cancel", shown));
  try {
    Port->SetOpen(true);
    ADD_FAILURE() << "opened";
  } catch (const ECommException& e) {
    EXPECT_EQ(e.ErrorCode, ecNoPortSelected) << "cancelled";
  }
  EXPECT_EQ(Port->PortState(), psClosed);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Caption, "Select Port");
  std::vector<std::string> choices;
  for (const vcl::TDialogChoice& choice : shown[0].Choices) choices.push_back(choice.Caption);
  // Three choices: 48 ports map to a missing path and are left out.
  EXPECT_EQ(choices, (std::vector<std::string>{"COM3", "COM7", "Cancel"}));

  // Answering COM7 opens the port and stores 7 as its number; the bytes sent afterwards show up on
  // the pair.
  vcl::SetFrontEnd(std::make_unique<TAnsweringFrontEnd>("COM7", shown));
  Port->SetOpen(true);
  vcl::SetFrontEnd(nullptr);
  EXPECT_EQ(Port->PortState(), psOpen);
  EXPECT_EQ(Port->ComNumber(), 7);
  Port->SendString("on 7");
  EXPECT_EQ(Pty.Receive(4), "on 7");

  // With a number no dialog is shown.
  Port->SetOpen(false);
  // ComNumber is now 7, so the open goes ahead without a dialog, and shown keeps its two entries.
  Port->SetOpen(true);
  EXPECT_EQ(shown.size(), 2u);
}

// Standard input is swapped for a pipe that already holds the typed answers, the console front
// end's output is captured, and stdin is put back afterwards.
TEST_F(SerialPortTest, TheSelectPortDialogIsAnsweredOnTheConsoleByThePortsName) {
  TSelectablePorts ports(Pty.TerminalPath());
  Port->SetComNumber(0);
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const int savedInput = dup(0);
  // After dup2, fd 0 is the only read end still open, so the pipe's own descriptor can be closed.
  dup2(input[0], 0);
  close(input[0]);
  const std::string typed = "com7\ncancel\n";  // a cancel too, should com7 not answer
  ASSERT_EQ(write(input[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  vcl::SetFrontEnd(vcl::CreateConsoleFrontEnd());
  vcl::FrontEnd().Running();
  testing::internal::CaptureStdout();
  try {
    Port->SetOpen(true);
  } catch (const ECommException& e) {
    ADD_FAILURE() << e.what();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  vcl::SetFrontEnd(nullptr);
  dup2(savedInput, 0);
  close(savedInput);
  close(input[1]);
  EXPECT_NE(out.find("dialog: [Select Port] Choose the serial port."), std::string::npos)
      << out;
  // The answer was typed as "com7" yet is reported as COM7, so the console matches the port's name
  // without regard to case.
  EXPECT_NE(out.find("answer: COM7"), std::string::npos) << out;
  EXPECT_EQ(Port->ComNumber(), 7);
  EXPECT_EQ(Port->PortState(), psOpen);
}

}  // namespace
}  // namespace kvn7test
