// The comm port component on its own: settings and their limits, the
// failures of opening, the port user list, copying a port, and opening at
// the end of loading. Open ports run over the in-memory test device.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "errors/CommErrors.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/Thread.h"
#include "port/ComPort.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempFolder.h"
#include "tests/support/port/DispatcherFixture.h"
#include "tests/support/port/MemoryDispatcher.h"

namespace {

using kvn7test::TMemoryDispatcher;

// A port over the in-memory device.
class TTestPort : public TCustomComPort {
public:
  // ComNumber is set to 1 because a serial port with ComNumber 0 fails to open with
  // ecNoPortSelected, as OpenFailuresLeaveThePortClosed shows.
  explicit TTestPort(vcl::TComponent* Owner = nullptr) : TCustomComPort(Owner) { SetComNumber(1); }
  // Closing here, rather than in the base destructor, happens while this class's CreateDispatcher
  // and StartDevice overrides are still in effect.
  ~TTestPort() override {
    if (PortState() == psOpen) ClosePort();
  }
  // This is null while the port is closed, since a closed port holds no dispatcher.
  TMemoryDispatcher* Device() { return static_cast<TMemoryDispatcher*>(Dispatcher()); }
  // When set, the next device created reports ecAlreadyOpen from Open, which the port raises as
  // EAlreadyOpen.
  bool FailStart = false;

protected:
  std::unique_ptr<TBaseDispatcher> CreateDispatcher() override {
    auto device = std::make_unique<TMemoryDispatcher>(this);
    if (FailStart) device->OpenResult = ecAlreadyOpen;
    return device;
  }
  // The code returned by the memory device's Open, 0 or ecAlreadyOpen, is what the port treats as
  // the result of starting the device.
  int32_t StartDevice() override {
    return static_cast<TMemoryDispatcher*>(Dispatcher())->Open(InputBufferSize(), OutputBufferSize());
  }
};

// Something that registers for a port's opens and closes.
struct TListener {
  std::string Name;
  // All listeners in a test share one vector, so the order of calls across them is recorded in one
  // place.
  std::vector<std::string>* Told;
  void PortOpenClose(TCustomComPort*, bool Opening) {
    Told->push_back(Name + (Opening ? " opened" : " closed"));
  }
  // This is a second routine with the same signature, used to show that unregistering matches by
  // routine and not by object.
  void Other(TCustomComPort*, bool) { Told->push_back(Name + " other"); }
};

class ComPort : public kvn7test::DispatcherTest {
protected:
  ComPort() {
    // Errors that the application would show are collected in Shown, and the destructor removes
    // the handler so later tests do not write into a destroyed vector.
    vcl::Application->OnException = [this](vcl::TObject*, const std::exception& E) {
      Shown.push_back(E.what());
    };
  }
  ~ComPort() override { vcl::Application->OnException = nullptr; }

  std::vector<std::string> Shown;
};

}  // namespace

TEST_F(ComPort, SettingsKeepTheirLimits) {
  TCustomComPort port(nullptr);
  // The version ignores the value set and stays at its own text.
  port.SetVersion("v9.99");
  EXPECT_EQ(port.Version(), "v3.04");

  // Sizes above the limits are clamped to 4000000 for the trace and 16000000 for the log.
  port.SetTraceSize(4000001);
  EXPECT_EQ(port.TraceSize(), 4000000u);
  port.SetLogSize(16000001);
  EXPECT_EQ(port.LogSize(), 16000000u);

  // A closed port stores only "on" and "off".
  for (TTraceLogState state : {tlDump, tlAppend, tlClear, tlPause}) {
    port.SetTracing(state);
    EXPECT_EQ(port.Tracing(), tlOff);
  }
  port.SetTracing(tlOn);
  EXPECT_EQ(port.Tracing(), tlOn);
}

TEST_F(ComPort, FlowControlLevelsFollowTheInputSize) {
  TCustomComPort hardware(nullptr);
  hardware.SetHWFlowOptions(hwfUseDTR);
  // With the default input size of 4096, 4096 x 0.9 = 3686.4 rounds to 3686 and 4096 x 0.1 = 409.6
  // rounds to 410; software flow uses 3/4 and 1/4, giving 3072 and 1024.
  EXPECT_EQ(hardware.BufferFull(), 3686);  // 4096 x 0.9
  EXPECT_EQ(hardware.BufferResume(), 410);  // 4096 x 0.1

  TCustomComPort software(nullptr);
  software.SetSWFlowOptions(swfReceive);
  EXPECT_EQ(software.BufferFull(), 3072);
  EXPECT_EQ(software.BufferResume(), 1024);

  // Half-duplex mode gives up RTS handshaking and RTS.
  hardware.SetHWFlowOptions(hwfUseDTR | hwfUseRTS);
  hardware.SetHalfDuplex(true);
  EXPECT_EQ(hardware.HWFlowOptions(), hwfUseDTR);
  EXPECT_FALSE(hardware.RTS());
}

TEST_F(ComPort, OpenFailuresLeaveThePortClosed) {
  struct {
    uint8_t Layer;
    uint16_t ComNumber;
    int32_t Code;
    const char* Text;
  } const cases[] = {
      {DeviceLayerSerial, 0, ecNoPortSelected, "The ComNumber property of the TComPort has not been set"},
      {0, 1, ecNullApi, "No device layer specified"},
  };
  // In each case SetOpen must throw ECommException with the listed code and message, and the port
  // must keep no dispatcher.
  for (const auto& c : cases) {
    TCustomComPort port(nullptr);
    port.SetDeviceLayer(c.Layer);
    port.SetComNumber(c.ComNumber);
    port.SetAskForPort(false);
    port.SetOpenOnDemand(false);
    try {
      port.SetOpen(true);
      ADD_FAILURE() << "opened";
    } catch (const ECommException& e) {
      EXPECT_EQ(e.ErrorCode, c.Code);
      EXPECT_EQ(e.Message(), c.Text);
    }
    EXPECT_EQ(port.PortState(), psClosed);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.Dispatcher(), nullptr);
  }

  // Here the device is created but fails to start, and the port must not keep an event window
  // afterwards.
  TTestPort failing;
  failing.FailStart = true;
  EXPECT_THROW(failing.SetOpen(true), EAlreadyOpen);
  EXPECT_EQ(failing.PortState(), psClosed);
  EXPECT_EQ(failing.EventWindow(), nullptr);
}

TEST_F(ComPort, SendStringOnAClosedPort) {
  TCustomComPort port(nullptr);
  port.SetAskForPort(false);
  port.SetOpenOnDemand(false);
  EXPECT_THROW(port.SendString("x"), ECommNotOpen);
  // On demand, the port first tries to open (and here cannot).
  port.SetOpenOnDemand(true);
  // ComNumber is still 0, so the open attempted on demand fails with ENoPortSelected.
  EXPECT_THROW(port.SendString("x"), ENoPortSelected);

  // TTestPort keeps the default settings, under which SendString opens the port itself.
  TTestPort memory;
  memory.SendString("hello");
  EXPECT_EQ(memory.PortState(), psOpen);
  EXPECT_EQ(memory.Device()->Written, "hello");
}

TEST_F(ComPort, PortUsersAreToldLastFirstAndLeaveByRoutine) {
  std::vector<std::string> told;
  TListener a{"a", &told}, b{"b", &told}, c{"c", &told};
  TTestPort port;
  port.RegisterPortCallback(TPortCallback(&a, &TListener::PortOpenClose));
  port.RegisterPortCallback(TPortCallback(&b, &TListener::Other));
  port.RegisterPortCallback(TPortCallback(&c, &TListener::PortOpenClose));
  port.OnPortOpened = [&](vcl::TObject*) { told.push_back("OnPortOpened"); };
  port.OnPortClosed = [&](vcl::TObject*) { told.push_back("OnPortClosed"); };

  // Callbacks run from the last registered to the first, whatever routine each uses, and
  // OnPortOpened comes after all of them.
  port.SetOpen(true);
  EXPECT_EQ(told, std::vector<std::string>({"c opened", "b other", "a opened", "OnPortOpened"}));

  // The same routine bound to another object: both registrations go.
  told.clear();
  // The object b with PortOpenClose removes the registrations of a and c, which use the same
  // routine, and leaves b's Other registration.
  port.UnregisterPortCallback(TPortCallback(&b, &TListener::PortOpenClose));
  port.SetOpen(false);
  EXPECT_EQ(told, std::vector<std::string>({"b other", "OnPortClosed"}));
}

TEST_F(ComPort, AssignTakesSettingsAndTheSourcesTriggers) {
  TTestPort source;
  source.SetInputBufferSize(2048);
  source.SetTracing(tlOn);
  source.SetOpen(true);
  // The timer is a trigger of the source's device, so Assign must carry it into the copy's next
  // device.
  const int32_t timer = source.Device()->AddTimer();
  int opened = 0;
  // The handler is set after the source is already open, so opened counts only the copy's open.
  source.OnPortOpened = [&](vcl::TObject*) { ++opened; };

  TTestPort copy;
  copy.SetOpen(true);
  // Assign closes the open copy and takes the source's settings.
  copy.Assign(source);
  EXPECT_FALSE(copy.Open());
  EXPECT_EQ(copy.InputBufferSize(), 2048);
  EXPECT_EQ(copy.Tracing(), tlOn);

  copy.SetOpen(true);
  EXPECT_EQ(opened, 1);
  const SavedTriggerSet triggers = Triggers(*copy.Device());
  ASSERT_EQ(triggers.Timers.size(), 1u);
  EXPECT_EQ(triggers.Timers[0].Handle, static_cast<uint32_t>(timer));
}

TEST_F(ComPort, OpensWhenLoadingEnds) {
  TTestPort port;
  port.BeginLoading();
  // During loading, SetOpen is deferred and EndLoading performs the open.
  port.SetOpen(true);
  EXPECT_EQ(port.PortState(), psClosed);
  port.EndLoading();
  EXPECT_EQ(port.PortState(), psOpen);

  // A failure then is shown, not raised, and leaves the port closed.
  TTestPort failing;
  failing.FailStart = true;
  failing.BeginLoading();
  failing.SetOpen(true);
  // A failed open at EndLoading goes to Application's OnException, which puts exactly one entry
  // into Shown.
  failing.EndLoading();
  EXPECT_FALSE(failing.Open());
  ASSERT_EQ(Shown.size(), 1u);
}

TEST_F(ComPort, ANewComNumberSetInsideANotificationReopensWithTheRecordingsStillOn) {
  kvn7test::TempFolder folder;
  TTestPort port;
  port.SetTraceName(folder.File("COMM.TRC"));
  port.SetLogName(folder.File("COMM.LOG"));
  port.SetTracing(tlOn);
  port.SetLogging(tlOn);
  // The handler changes ComNumber while the port is delivering its own data notification.
  port.SetOnDataAvailable(TTriggerAvailEvent([&](vcl::TObject*, uint16_t) { port.SetComNumber(2); }));
  port.SetOpen(true);
  TMemoryDispatcher* first = port.Device();
  first->Receive("x");
  // ServicePass delivers the received byte, and with it the handler that changes the number.
  first->ServicePass();

  // The reopen is waited for by pumping messages until a different device is open, not checked
  // right after ServicePass.
  ASSERT_TRUE(kvn7test::PumpUntil([&] { return port.PortState() == psOpen && port.Device() != first; }));
  EXPECT_EQ(port.ComNumber(), 2);
  EXPECT_EQ(port.Tracing(), tlOn);
  EXPECT_EQ(port.Logging(), tlOn);
  EXPECT_TRUE(port.Device()->TraceActive());
  EXPECT_TRUE(port.Device()->LogActive());
  EXPECT_NE(folder.Read("COMM.LOG"), "") << "the close wrote the log of the first number";
}

TEST_F(ComPort, HandlerExceptionsAreShownOnTheMainThreadAndDroppedOnOthers) {
  // A port whose event handler fails, opened and served on the calling thread.
  auto failingDelivery = [] {
    TTestPort port;
    port.SetOnDataAvailable(TTriggerAvailEvent(
        [](vcl::TObject*, uint16_t) { throw vcl::Exception("handler failed"); }));
    port.SetOpen(true);
    port.Device()->Receive("x");
    port.Device()->ServicePass();
  };
  // StartThreadSynchronization makes the calling thread the main thread, so only failures raised
  // on it reach OnException.
  vcl::StartThreadSynchronization();  // this thread is the main thread
  failingDelivery();
  EXPECT_EQ(Shown, std::vector<std::string>{"handler failed"});
  std::thread other(failingDelivery);
  other.join();
  vcl::StopThreadSynchronization();
  EXPECT_EQ(Shown.size(), 1u) << "the other thread's failure is dropped";
}
