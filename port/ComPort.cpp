// TCustomComPort: opening and closing, settings passed down, and trigger notifications as events.
#include "port/ComPort.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "errors/CommErrors.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Thread.h"
#include "port/ComSelectForm.h"
#include "port/DispatcherList.h"
#include "port/MessagePump.h"
#include "port/SerialDispatcher.h"

namespace {

// One window class, registered by the first port that opens, serves every port's hidden event
// window; its procedure finds the right port from the dispatcher handle that each message carries.
constexpr const char* EventWindowClass = "CommPortWindow";
// Upper bound for traceSize_: SetTraceSize clamps with std::min, so asking for 5000000 stores
// 4000000.
constexpr uint32_t MaxTraceSize = 4000000;
// Upper bound for logSize_, applied the same way by SetLogSize.
constexpr uint32_t MaxLogSize = 16000000;
// SetTraceName and SetLogName keep only the first 255 characters of a file name.
constexpr size_t MaxFileNameLength = 255;
// While a pending close waits for its dispatcher to stop, the event window
// looks again on a timer whose id carries the dispatcher handle.
constexpr win::UINT_PTR CloseRetryTimerBase = 0x7E0A0000;
// Delay between two checks of a pending close; the timer id is CloseRetryTimerBase plus the 16-bit
// dispatcher handle, so EventWndProc accepts ids from the base up to base + 0xFFFF.
constexpr win::UINT CloseRetryMs = 10;

// Without a declared main thread (no thread synchronization started) the
// calling thread counts as the main one.
bool OnMainThread() {
  // A main thread id of 0 means none has been declared.
  const win::DWORD main = vcl::MainThreadID();
  return main == 0 || main == win::GetCurrentThreadId();
}

// These five messages are the only ones routed to a port; WM_TIMER retries are handled before this
// test, and everything else goes to DefWindowProcA.
bool IsEventWindowMessage(win::UINT Msg) {
  return Msg == WM_TRIGGER_AVAIL || Msg == WM_TRIGGER_DATA || Msg == WM_TRIGGER_TIMER ||
         Msg == WM_TRIGGER_STATUS || Msg == WM_CLOSE_PENDING;
}

}  // namespace

TCustomComPort::TCustomComPort(vcl::TComponent* Owner) : TBaseComponent(Owner) {
  // Data packets without a port take one that joins their owner.
  AnnounceInsertion();
}

// Only an open port is closed here; a closing or closed one has nothing to shut.
TCustomComPort::~TCustomComPort() {
  if (portState_ == psOpen) {
    try {
      ClosePort();
    } catch (...) {
      // A trace or log that cannot be written must not stop the destruction.
    }
  }
  // A close still pending (the port is freed before its WM_CLOSE_PENDING
  // arrived) is finished here.
  if (dispatcher_) ReleaseDispatcher();
  // Triggers saved by a close or by Assign are freed whether or not they were ever restored.
  TBaseDispatcher::FreeSavedTriggers(savedTriggers_);
}

// Callers use the returned code: SetDTR and SetRTS store a value only when it is 0, and OpenPort
// throws itself after calling Check, so a code that Check returns is raised either way.
int32_t TCustomComPort::Check(int32_t Code) { return CheckErrorCode(this, Code); }

// ---------------------------------------------------------------- copying

void TCustomComPort::Assign(const TCustomComPort& Source) {
  // This port closes first, so that its own close does not overwrite the
  // triggers taken over from the source.
  SetOpen(false);
  // Registered users are copied along with the settings, so they are told when this port opens and
  // closes.
  portUsers_ = Source.portUsers_;
  // Only an open source has live triggers; they are copied into savedTriggers_ and applied by the
  // next OpenPort.
  if (Source.dispatcher_ && Source.portState_ == psOpen) {
    Source.dispatcher_->SaveTriggers(savedTriggers_);
    triggersSaved_ = true;
  }
  deviceLayer_ = Source.deviceLayer_;
  comNumber_ = Source.comNumber_;
  baud_ = Source.baud_;
  parity_ = Source.parity_;
  dataBits_ = Source.dataBits_;
  stopBits_ = Source.stopBits_;
  inputBufferSize_ = Source.inputBufferSize_;
  outputBufferSize_ = Source.outputBufferSize_;
  askForPort_ = Source.askForPort_;
  openOnDemand_ = Source.openOnDemand_;
  dtr_ = Source.dtr_;
  rts_ = Source.rts_;
  bufferFull_ = Source.bufferFull_;
  bufferResume_ = Source.bufferResume_;
  hwFlowOptions_ = Source.hwFlowOptions_;
  swFlowOptions_ = Source.swFlowOptions_;
  xonChar_ = Source.xonChar_;
  xoffChar_ = Source.xoffChar_;
  threadBoost_ = Source.threadBoost_;
  halfDuplex_ = Source.halfDuplex_;
  availLength_ = Source.availLength_;
  tapiMode_ = Source.tapiMode_;
  // A closed port stores only "on" or "off".
  tracing_ = Source.tracing_ == tlOn ? tlOn : tlOff;
  traceSize_ = Source.traceSize_;
  traceName_ = Source.traceName_;
  traceHex_ = Source.traceHex_;
  traceAllHex_ = Source.traceAllHex_;
  logging_ = Source.logging_ == tlOn ? tlOn : tlOff;
  logSize_ = Source.logSize_;
  logName_ = Source.logName_;
  logHex_ = Source.logHex_;
  logAllHex_ = Source.logAllHex_;
  // The five trigger handlers go through their setters so that the dispatcher's handler service is
  // recalculated; the open and close events are not part of that test and are copied directly.
  SetOnAnyTrigger(Source.onAnyTrigger_);
  SetOnDataAvailable(Source.onDataAvailable_);
  SetOnDataMatched(Source.onDataMatched_);
  SetOnStatusFired(Source.onStatusFired_);
  SetOnTimerExpired(Source.onTimerExpired_);
  OnPortOpened = Source.OnPortOpened;
  OnPortClosed = Source.OnPortClosed;
}

// ---------------------------------------------------------------- open and close

void TCustomComPort::SetOpen(bool Value) {
  // Repeating the current state does nothing, so a second SetOpen(true) never opens twice.
  if (Value == open_) return;
  // While designing or loading, the value is only recorded; openWhenLoaded_ makes Loaded open the
  // port later.
  if (IsDesigning() || IsLoading()) {
    open_ = Value;
    if (Value) openWhenLoaded_ = true;
    return;
  }
  // ClosePort runs even while a close is pending, so it also clears any reopen asked for earlier.
  if (!Value) {
    ClosePort();
  } else if (portState_ == psClosing) {
    // The close finishes first; then the port opens again.
    open_ = true;
    // FinishPendingClose reads this mark once the dispatcher is released and opens the port again.
    reopenMark_ = true;
  } else {
    OpenPort();
  }
}

void TCustomComPort::Loaded() {
  TBaseComponent::Loaded();
  // At design time a port is never opened, whatever was stored.
  if (IsDesigning()) return;
  if (openWhenLoaded_) open_ = true;
  if (!open_) return;
  // Cleared before the attempt: if opening fails, the port stays closed, and the error goes to the
  // application's handler instead of leaving Loaded.
  openWhenLoaded_ = false;
  try {
    OpenPort();
  } catch (...) {
    open_ = false;
    vcl::Application->HandleException(this);
  }
}

void TCustomComPort::CheckPortNumber() {
  // A comNumber_ of 0 means no port has been chosen; any other number is used as it is.
  if (comNumber_ != 0) return;
  if (!askForPort_) Check(ecNoPortSelected);
  TComSelectForm form;
  if (form.ShowModal() != vcl::mrOk) Check(ecNoPortSelected);
  // The port is still closed here, so SetComNumber only stores the number.
  SetComNumber(form.SelectedPort());
}

std::unique_ptr<TBaseDispatcher> TCustomComPort::CreateDispatcher() {
  // Serial is the only device layer that gets a dispatcher; any other layer reports ecNullApi and
  // yields null.
  if (deviceLayer_ == DeviceLayerSerial) return std::make_unique<TSerialDispatcher>(this);
  Check(ecNullApi);
  return nullptr;
}

int32_t TCustomComPort::StartDevice() {
  // Returns a negative code on failure and never raises, so OpenPort can translate the code first.
  if (deviceLayer_ != DeviceLayerSerial) return ecNullApi;
  // Ports that the telephony layer controls are opened by it; this platform
  // has none.
  if (tapiMode_ == TapiControlled) return ecNotOpenedByTapi;
  // The device-namespace form of the name, for example "\\.\COM12" for port 12.
  const std::string name = "\\\\.\\COM" + std::to_string(comNumber_);
  // DTR and RTS start raised as stored; the ByFlow bits leave those lines to hardware flow
  // control.
  uint32_t options = (dtr_ ? LineDtr : 0) | (rts_ ? LineRts : 0);
  if (hwFlowOptions_ & hwfUseDTR) options |= LineDtrByFlow;
  if (hwFlowOptions_ & hwfUseRTS) options |= LineRtsByFlow;
  return dispatcher_->OpenNamedDevice(name.c_str(), baud_, parity_, dataBits_, stopBits_,
                                      inputBufferSize_, outputBufferSize_, options);
}

void TCustomComPort::OpenPort() {
  // A port controlled by telephony is not opened by number, so no number is checked or asked for.
  if (tapiMode_ != TapiControlled) CheckPortNumber();
  dispatcher_ = CreateDispatcher();
  if (!dispatcher_) return;  // only while loading, when errors are returned, not raised
  try {
    int32_t result = StartDevice();
    // Raw codes from the device are translated into the library's error numbers before they are
    // checked.
    if (result == -5) result = ecAlreadyOpen;
    if (result == -2 || result == -3) result = ecBadId;
    if (result < 0) {
      Check(result);
      throw ECommException(result);
    }
    // Set before the settings are applied because IsOpenForSettings needs psOpen; otherwise every
    // setter would only store its value.
    portState_ = psOpen;
    UpdateHandlerService();
    ApplySettingsAfterOpen();
    open_ = true;
    // The event window is created only once the settings are in place, and the saved triggers are
    // restored after that.
    SetupEventWindow(true);
    if (triggersSaved_) {
      dispatcher_->RestoreTriggers(savedTriggers_);
      triggersSaved_ = false;
    }
    // Port users and OnPortOpened are told last, when the port is fully usable.
    PortOpened();
  } catch (...) {
    // Any failure leaves the port closed, without a window or dispatcher, and the exception
    // continues to the caller.
    open_ = false;
    portState_ = psClosed;
    if (eventWindow_) SetupEventWindow(false);
    dispatcher_.reset();
    throw;
  }
}

void TCustomComPort::ApplySettingsAfterOpen() {
  // With forcing_ set, each setter skips its "unchanged" early return and passes the stored value
  // to the freshly opened dispatcher.
  forcing_ = true;
  try {
    SetTracing(tracing_);
    SetLogging(logging_);
    SetHWFlowOptions(hwFlowOptions_);
    SetSWFlowOptions(swFlowOptions_);
    SetXOnChar(xonChar_);
    SetXOffChar(xoffChar_);
    SetAvailLength(availLength_);
    SetDTR(dtr_);
    if (deviceLayer_ != 1) SetRTS(rts_);
    ApplyLayerOption(layerOption_);
    SetHalfDuplex(halfDuplex_);
    SetThreadBoost(threadBoost_);
  } catch (...) {
    // Cleared on failure too; otherwise later setter calls would always go down to the dispatcher.
    forcing_ = false;
    throw;
  }
  forcing_ = false;
}

void TCustomComPort::ClosePort() {
  // The request is recorded even if the port is already closed or only closing.
  open_ = false;
  reopenMark_ = false;  // the latest request wins over an earlier reopen
  if (portState_ != psOpen) return;

  // Writing the trace or log, or a port user's handler, may fail; the port
  // closes all the same and the failure is raised afterwards.
  std::exception_ptr failure;
  auto attempt = [&failure](auto&& Step) {
    try {
      Step();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // Dumping writes each recording to its file and leaves its state tlOff; this must happen while
  // the port is still psOpen, or the setter would only store the value.
  attempt([this] { SetTracing(tlDump); });
  attempt([this] { SetLogging(tlDump); });
  // From here on IsOpenForSettings is false, so setters called by the users' handlers only store
  // their values.
  portState_ = psClosing;
  attempt([this] { PortClosed(); });
  // The live triggers are kept so that the next OpenPort can restore them.
  dispatcher_->SaveTriggers(savedTriggers_);
  triggersSaved_ = true;
  dispatcher_->ShutDevice();
  if (dispatcher_->InNotify()) {
    // Closed from inside one of its own notifications: the dispatcher is
    // still delivering, so it is freed later.
    win::PostMessageA(eventWindow_, WM_CLOSE_PENDING, 0,
                      win::MAKELPARAM(0, static_cast<win::WORD>(dispatcher_->DispatcherHandle())));
    HandleOneMessage();
  } else {
    ReleaseDispatcher();
  }
  // Only the first failure is raised, after the port has been fully closed or handed over to a
  // pending close.
  if (failure) std::rethrow_exception(failure);
}

// The window is unregistered from the dispatcher before the dispatcher is freed, because
// SetupEventWindow uses dispatcher_ to do that.
void TCustomComPort::ReleaseDispatcher() {
  SetupEventWindow(false);
  dispatcher_.reset();
  portState_ = psClosed;
}

void TCustomComPort::FinishPendingClose(win::LPARAM LParam) {
  // Nothing to do when the dispatcher has already been released, for example by the destructor.
  if (!dispatcher_) return;
  // Still inside a notification (a modal box shown by a handler runs this
  // loop): freeing the dispatcher now would pull it from under that frame.
  if (dispatcher_->Dispatching() || dispatcher_->InNotify()) {
    // Asked again later. A timer rather than an immediate re-post, so that a
    // message loop run inside the notification does not spin on it.
    win::SetTimer(eventWindow_, CloseRetryTimerBase + win::HIWORD(static_cast<win::DWORD_PTR>(LParam)),
                  CloseRetryMs, nullptr);
    return;
  }
  ReleaseDispatcher();
  // A SetOpen(true) made while the close was pending takes effect only now.
  if (reopenMark_) {
    reopenMark_ = false;
    OpenPort();
  }
}

TBaseDispatcher* TCustomComPort::Dispatcher() {
  // With openOnDemand_, asking for the dispatcher of a closed port opens it; the port is never
  // opened this way while loading, designing or closing.
  if (!dispatcher_ && portState_ == psClosed && !IsLoading() && !IsDesigning() && openOnDemand_)
    SetOpen(true);
  return dispatcher_.get();
}

TBaseDispatcher* TCustomComPort::RequireDispatcher() {
  TBaseDispatcher* dispatcher = Dispatcher();
  // Reports ecCommNotOpen; if Check returns instead of raising, callers receive null and skip the
  // call.
  if (!dispatcher) Check(ecCommNotOpen);
  return dispatcher;
}

// ---------------------------------------------------------------- output and service

void TCustomComPort::SendString(const std::string& Text) {
  if (Closing()) return;
  if (TBaseDispatcher* dispatcher = RequireDispatcher())
    Check(dispatcher->SendBlock(Text.data(), static_cast<uint32_t>(Text.size())));
}

void TCustomComPort::ServiceNow() {
  if (Closing()) return;
  if (TBaseDispatcher* dispatcher = RequireDispatcher()) Check(dispatcher->PollDevice());
}

// ---------------------------------------------------------------- port users

void TCustomComPort::RegisterPortCallback(const TPortCallback& Callback) {
  // No test for duplicates: the same callback can be registered twice and is then called twice.
  portUsers_.push_back({Callback});
}

void TCustomComPort::UnregisterPortCallback(const TPortCallback& Callback) {
  // Walks backwards so that erasing does not skip an entry; every matching registration is
  // removed.
  for (size_t i = portUsers_.size(); i-- > 0;)
    if (portUsers_[i].Callback.SameCode(Callback)) portUsers_.erase(portUsers_.begin() + i);
}

void TCustomComPort::PortOpened() {
  // A user may unregister itself while it is told.
  const std::vector<TPortUser> users = portUsers_;
  // Users are told in reverse order of registration, and OnPortOpened is called after all of them.
  for (auto user = users.rbegin(); user != users.rend(); ++user) user->Callback(this, true);
  if (OnPortOpened) OnPortOpened(this);
}

void TCustomComPort::PortClosed() {
  const std::vector<TPortUser> users = portUsers_;
  for (auto user = users.rbegin(); user != users.rend(); ++user) user->Callback(this, false);
  if (OnPortClosed) OnPortClosed(this);
}

// ---------------------------------------------------------------- event window

void TCustomComPort::SetupEventWindow(bool Create) {
  if (Create) {
    win::WNDCLASSA windowClass{};
    // The class is registered only when it is not already known for this instance.
    if (!win::GetClassInfoA(win::HInstance, EventWindowClass, &windowClass)) {
      windowClass = {};
      windowClass.lpfnWndProc = EventWndProc;
      windowClass.cbWndExtra = 4;
      windowClass.hInstance = win::HInstance;
      windowClass.lpszClassName = EventWindowClass;
      win::RegisterClassA(&windowClass);
    }
    eventWindow_ = win::CreateWindowExA(0, EventWindowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                        win::HInstance, nullptr);
    // Tells the dispatcher which window should receive this port's trigger messages.
    dispatcher_->AddWindowHandler(eventWindow_);
    return;
  }
  // Nothing to tear down when OpenPort failed before the window was created.
  if (!eventWindow_) return;
  if (dispatcher_) dispatcher_->RemoveWindowHandler(eventWindow_);
  win::DestroyWindow(eventWindow_);
  eventWindow_ = nullptr;
}

win::LRESULT CALLBACK TCustomComPort::EventWndProc(win::HWND Window, win::UINT Msg,
                                                   win::WPARAM WParam, win::LPARAM LParam) {
  // A retry timer is one-shot: it is killed and replaced by a new WM_CLOSE_PENDING for the same
  // handle.
  if (Msg == win::WM_TIMER && WParam >= CloseRetryTimerBase &&
      WParam <= CloseRetryTimerBase + 0xFFFF) {
    win::KillTimer(Window, WParam);
    win::PostMessageA(Window, WM_CLOSE_PENDING, 0,
                      win::MAKELPARAM(0, static_cast<win::WORD>(WParam - CloseRetryTimerBase)));
    return 0;
  }
  if (!IsEventWindowMessage(Msg)) return win::DefWindowProcA(Window, Msg, WParam, LParam);
  // The dispatcher list stays locked while the port is looked up and its handler runs.
  TDispatcherListLock lock;
  if (!DispatcherListExists()) return 0;
  const int32_t handle = win::HIWORD(static_cast<win::DWORD_PTR>(LParam));
  // A handle that is out of range, or whose dispatcher or owner is gone, is ignored: the message
  // arrived after its port went away.
  if (handle >= DispatcherCount()) return 0;
  TBaseDispatcher* dispatcher = DispatcherAt(handle);
  if (!dispatcher || !dispatcher->OwnerPort()) return 0;
  TCustomComPort* port = dispatcher->OwnerPort();
  try {
    port->HandleTrigger(Msg, WParam, LParam);
  } catch (...) {
    // An exception of an event handler never reaches the dispatcher. It is
    // shown on the main thread; another thread has no one to show it to.
    if (OnMainThread()) vcl::Application->HandleException(port);
  }
  return 0;
}

void TCustomComPort::HandleTrigger(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam) {
  const uint16_t word = win::LOWORD(WParam);
  // For data-available messages the count sits in the word parameter; for the others the extra
  // data is the low word of the long parameter.
  const uint16_t data = Msg == WM_TRIGGER_AVAIL ? word : win::LOWORD(static_cast<win::DWORD_PTR>(LParam));
  // OnAnyTrigger sees all five messages, including WM_CLOSE_PENDING, before the specific handler
  // runs.
  NotifyTrigger(static_cast<uint16_t>(Msg), word, data);
  switch (Msg) {
    case WM_TRIGGER_AVAIL:
      NotifyAvail(word);
      break;
    case WM_TRIGGER_DATA:
      NotifyData(word);
      break;
    case WM_TRIGGER_TIMER:
      NotifyTimer(word);
      break;
    case WM_TRIGGER_STATUS:
      NotifyStatus(word);
      switch (TBaseDispatcher::StatusKindOfHandle(word)) {
        case skModem:
          NotifyModemStatus();
          break;
        case skLine: {
          uint16_t error = 0;
          bool lineBreak = false;
          // The line error and break are only read and cleared while the dispatcher is open;
          // otherwise both are reported as none.
          if (portState_ == psOpen && dispatcher_) {
            error = static_cast<uint16_t>(Check(dispatcher_->TakeLineError()));
            lineBreak = dispatcher_->TakeLineBreak();
          }
          NotifyLineError(error, lineBreak);
          break;
        }
        case skOutFree:
          NotifyOutputFree();
          break;
        case skOutUsed:
          NotifyOutputUsed();
          break;
        case skOutSent:
          NotifyOutputSent();
          break;
      }
      break;
    case WM_CLOSE_PENDING:
      FinishPendingClose(LParam);
      break;
  }
}

// ---------------------------------------------------------------- notifications

void TCustomComPort::NotifyTrigger(uint16_t Msg, uint16_t TriggerHandle, uint16_t Data) {
  if (onAnyTrigger_) onAnyTrigger_(this, Msg, TriggerHandle, Data);
}

void TCustomComPort::NotifyAvail(uint16_t Count) {
  if (onDataAvailable_) onDataAvailable_(this, Count);
}

void TCustomComPort::NotifyData(uint16_t TriggerHandle) {
  if (onDataMatched_) onDataMatched_(this, TriggerHandle);
}

void TCustomComPort::NotifyStatus(uint16_t TriggerHandle) {
  if (onStatusFired_) onStatusFired_(this, TriggerHandle);
}

void TCustomComPort::NotifyTimer(uint16_t TriggerHandle) {
  if (onTimerExpired_) onTimerExpired_(this, TriggerHandle);
}

void TCustomComPort::NotifyLineError(uint16_t Error, bool LineBreak) {
  if (OnLineError) OnLineError(this, Error, LineBreak);
}

void TCustomComPort::NotifyModemStatus() {
  if (OnModemStatus) OnModemStatus(this);
}

void TCustomComPort::NotifyOutputFree() {
  if (OnOutputFree) OnOutputFree(this);
}

void TCustomComPort::NotifyOutputUsed() {
  if (OnOutputUsed) OnOutputUsed(this);
}

void TCustomComPort::NotifyOutputSent() {
  if (OnOutputSent) OnOutputSent(this);
}

void TCustomComPort::NotifyExtra(int32_t Value) {
  if (OnExtraNotify) OnExtraNotify(this, Value);
}

void TCustomComPort::UpdateHandlerService() {
  // OnExtraNotify, OnPortOpened and OnPortClosed do not count; assigning the public handler fields
  // directly takes effect only at the next setter call or open.
  if (portState_ != psOpen || !dispatcher_) return;
  const bool wanted = onAnyTrigger_ || onDataAvailable_ || onDataMatched_ || onStatusFired_ ||
                      onTimerExpired_ || OnLineError || OnModemStatus || OnOutputFree ||
                      OnOutputUsed || OnOutputSent;
  dispatcher_->RecalcHandlerService(wanted ? HandlerServicePortWants : HandlerServicePortDoesNot);
}

void TCustomComPort::SetOnAnyTrigger(const TTriggerEvent& Value) {
  onAnyTrigger_ = Value;
  UpdateHandlerService();
}

void TCustomComPort::SetOnDataAvailable(const TTriggerAvailEvent& Value) {
  onDataAvailable_ = Value;
  UpdateHandlerService();
}

void TCustomComPort::SetOnDataMatched(const TTriggerDataEvent& Value) {
  onDataMatched_ = Value;
  UpdateHandlerService();
}

void TCustomComPort::SetOnStatusFired(const TTriggerStatusEvent& Value) {
  onStatusFired_ = Value;
  UpdateHandlerService();
}

void TCustomComPort::SetOnTimerExpired(const TTriggerTimerEvent& Value) {
  onTimerExpired_ = Value;
  UpdateHandlerService();
}

// ---------------------------------------------------------------- device settings

void TCustomComPort::SetComNumber(uint16_t Value) {
  // While the port is closed only the number is stored; an open port is closed and reopened on the
  // new number.
  if (Value == comNumber_ && !forcing_) return;
  if (portState_ != psOpen) {
    comNumber_ = Value;
    return;
  }
  // Reopen on the new number with the same triggers and recordings.
  const TTraceLogState tracing = tracing_;
  const TTraceLogState logging = logging_;
  ClosePort();
  comNumber_ = Value;
  SetTracing(tracing);
  SetLogging(logging);
  SetOpen(true);
}

// ---------------------------------------------------------------- line and flow settings

bool TCustomComPort::IsOpenForSettings() const { return portState_ == psOpen && dispatcher_; }

// With inputBufferSize_ 4096, for example, 0.9 gives 3686.4, stored as 3686, and 0.1 gives 409.6,
// stored as 410.
uint16_t TCustomComPort::FlowLevel(double Fraction) const {
  // Rounded to the nearest integer, ties to even.
  return static_cast<uint16_t>(std::nearbyint(inputBufferSize_ * Fraction));
}

void TCustomComPort::ComputeFlowLevels(double FullFraction, double ResumeFraction) {
  // A level is recomputed only when it is 0 or out of range, so a valid level set by the user or
  // by the other flow kind is kept.
  if (bufferFull_ == 0 || bufferFull_ > inputBufferSize_) bufferFull_ = FlowLevel(FullFraction);
  if (bufferResume_ == 0 || bufferResume_ > bufferFull_) bufferResume_ = FlowLevel(ResumeFraction);
}

void TCustomComPort::SetHWFlowOptions(uint8_t Value) {
  if (Value == hwFlowOptions_ && !forcing_) return;
  hwFlowOptions_ = Value;
  // Hardware flow stops the sender at 90 % of the input buffer and resumes it at 10 %; software
  // flow (below) uses 75 % and 25 %.
  if (Value != 0) ComputeFlowLevels(0.9, 0.1);
  if (IsOpenForSettings()) Check(dispatcher_->SetHardwareFlow(bufferFull_, bufferResume_, Value));
  // Flow control that drives RTS or requires CTS cannot be used with half duplex, so it turns half
  // duplex off; SetHalfDuplex(true) in turn clears these flags.
  if (Value & (hwfUseRTS | hwfRequireCTS)) SetHalfDuplex(false);
}

void TCustomComPort::SetSWFlowOptions(uint8_t Value) {
  if (Value == swFlowOptions_ && !forcing_) return;
  swFlowOptions_ = Value;
  if (Value != swfNone) ComputeFlowLevels(0.75, 0.25);
  if (!IsOpenForSettings()) return;
  if (Value == swfNone) {
    Check(dispatcher_->DisableSoftwareFlow());
    return;
  }
  // The dispatcher numbers receive and transmit the other way round.
  const uint32_t mode = Value == swfReceive ? 2 : Value == swfTransmit ? 1 : Value;
  Check(dispatcher_->SetSoftwareFlow(bufferFull_, bufferResume_, mode));
}

void TCustomComPort::SetXOnChar(uint8_t Value) {
  if (Value == xonChar_ && !forcing_) return;
  xonChar_ = Value;
  // Both characters always go together, so changing one sends the other's stored value as well.
  if (IsOpenForSettings())
    Check(dispatcher_->SetFlowChars(static_cast<char>(xonChar_), static_cast<char>(xoffChar_)));
}

void TCustomComPort::SetXOffChar(uint8_t Value) {
  if (Value == xoffChar_ && !forcing_) return;
  xoffChar_ = Value;
  if (IsOpenForSettings())
    Check(dispatcher_->SetFlowChars(static_cast<char>(xonChar_), static_cast<char>(xoffChar_)));
}

void TCustomComPort::SetDTR(bool Value) {
  if (Value == dtr_ && !forcing_) return;
  if (!IsOpenForSettings()) {
    dtr_ = Value;
    return;
  }
  // The stored value changes only when the dispatcher accepted it.
  if (Check(dispatcher_->SetDtr(Value)) == 0) dtr_ = Value;
}

void TCustomComPort::SetRTS(bool Value) {
  if (Value == rts_ && !forcing_) return;
  if (!IsOpenForSettings()) {
    rts_ = Value;
    return;
  }
  if (Check(dispatcher_->SetRts(Value)) == 0) rts_ = Value;
}

void TCustomComPort::SetHalfDuplex(bool Value) {
  if (Value == halfDuplex_ && !forcing_) return;
  halfDuplex_ = Value;
  if (IsOpenForSettings()) dispatcher_->SetRs485Mode(Value);
  if (!Value) return;
  // Half duplex needs RTS free of flow control and starting low.
  SetHWFlowOptions(hwFlowOptions_ & ~(hwfUseRTS | hwfRequireCTS));
  SetRTS(false);
}

void TCustomComPort::SetThreadBoost(uint8_t Value) {
  if (Value == threadBoost_ && !forcing_) return;
  threadBoost_ = Value;
  if (IsOpenForSettings()) dispatcher_->SetPriorityBoost(Value);
}

void TCustomComPort::SetAvailLength(uint16_t Value) {
  if (Value == availLength_ && !forcing_) return;
  availLength_ = Value;
  if (IsOpenForSettings()) dispatcher_->SetAvailLength(Value);
}

// ---------------------------------------------------------------- trace and log

namespace {

// How the port drives one of the dispatcher's two recordings.
struct TRecordingOps {
  // A table of functions, one per recording, lets SetRecording drive trace and log with the same
  // code.
  int32_t (*Start)(TBaseDispatcher&, uint32_t Size);
  void (*Discard)(TBaseDispatcher&);
  void (*Resume)(TBaseDispatcher&);
  void (*Pause)(TBaseDispatcher&);
  int32_t (*Clear)(TBaseDispatcher&);
  int32_t (*Write)(TBaseDispatcher&, const std::string& Name, bool Append, bool AllHex, bool Hex);
};

const TRecordingOps TraceOps{
    [](TBaseDispatcher& D, uint32_t Size) { return D.StartTrace(Size); },
    [](TBaseDispatcher& D) { D.DiscardTrace(); },
    [](TBaseDispatcher& D) { D.ResumeTrace(); },
    [](TBaseDispatcher& D) { D.PauseTrace(); },
    [](TBaseDispatcher& D) { return D.ClearTrace(); },
    [](TBaseDispatcher& D, const std::string& Name, bool Append, bool AllHex, bool Hex) {
      return D.WriteTraceFile(Name, Append, AllHex, Hex);
    },
};

const TRecordingOps LogOps{
    [](TBaseDispatcher& D, uint32_t Size) {
      // Starting and clearing the log report nothing, so 0 is returned for Check.
      D.StartLog(Size);
      return int32_t{0};
    },
    [](TBaseDispatcher& D) { D.DiscardLog(); },
    [](TBaseDispatcher& D) { D.ResumeLog(); },
    [](TBaseDispatcher& D) { D.PauseLog(); },
    [](TBaseDispatcher& D) {
      D.ClearLog();
      return int32_t{0};
    },
    [](TBaseDispatcher& D, const std::string& Name, bool Append, bool AllHex, bool Hex) {
      return D.WriteLogFile(Name, Append, AllHex, Hex);
    },
};

}  // namespace

void TCustomComPort::SetTracing(TTraceLogState Value) { SetRecording(true, Value); }
void TCustomComPort::SetLogging(TTraceLogState Value) { SetRecording(false, Value); }

void TCustomComPort::SetRecording(bool Trace, TTraceLogState Value) {
  TTraceLogState& state = Trace ? tracing_ : logging_;
  if (Value == state && !forcing_) return;
  // While closed or closing the value is only stored, for the next open.
  if (!IsOpenForSettings()) {
    // While closed, dump, append, clear and pause are all stored as tlOff.
    state = Value == tlOn ? tlOn : tlOff;
    return;
  }
  const TRecordingOps& ops = Trace ? TraceOps : LogOps;
  TBaseDispatcher& dispatcher = *dispatcher_;
  // Both flags describe the state before this call.
  const bool on = state == tlOn;
  const bool paused = state == tlPause;
  switch (Value) {
    case tlOff:
      if (on || paused) {
        ops.Discard(dispatcher);
        state = tlOff;
      }
      break;
    case tlOn:
      // A paused recording resumes what it has; otherwise a new one starts with the configured
      // size.
      if (paused)
        ops.Resume(dispatcher);
      else
        Check(ops.Start(dispatcher, Trace ? traceSize_ : logSize_));
      state = tlOn;
      break;
    case tlDump:
    case tlAppend:
      if (on || paused) {
        ops.Resume(dispatcher);
        // If the write fails and Check raises, the state stays tlOn, matching the recording just
        // resumed.
        state = tlOn;
        Check(Trace ? ops.Write(dispatcher, traceName_, Value == tlAppend, traceAllHex_, traceHex_)
                    : ops.Write(dispatcher, logName_, Value == tlAppend, logAllHex_, logHex_));
        state = tlOff;
      }
      break;
    case tlClear:
      // Clearing keeps the state as it was.
      if (on || paused) Check(ops.Clear(dispatcher));
      break;
    case tlPause:
      // Only a running recording can be paused; pausing an off one does nothing.
      if (on) {
        ops.Pause(dispatcher);
        state = tlPause;
      }
      break;
  }
}

void TCustomComPort::RestartRecording(bool Trace) {
  TTraceLogState& state = Trace ? tracing_ : logging_;
  // Only a running or paused recording on an open port is restarted; otherwise the new size waits
  // for the next start.
  if (!IsOpenForSettings() || (state != tlOn && state != tlPause)) return;
  // A new recording of the new size (a paused one ends off).
  const TTraceLogState previous = state;
  (Trace ? TraceOps : LogOps).Discard(*dispatcher_);
  state = tlOff;
  SetRecording(Trace, previous);
}

void TCustomComPort::SetTraceSize(uint32_t Value) {
  // An equal size changes nothing; any other size is clamped, then a running recording restarts at
  // that size.
  if (Value == traceSize_) return;
  traceSize_ = std::min(Value, MaxTraceSize);
  RestartRecording(true);
}

void TCustomComPort::SetTraceName(const std::string& Value) {
  // Takes effect at the next dump or append; a running trace is not restarted.
  traceName_ = Value.substr(0, MaxFileNameLength);
}

void TCustomComPort::SetLogSize(uint32_t Value) {
  if (Value == logSize_) return;
  // Same clamping and restart as the trace size, with the log's upper bound.
  logSize_ = std::min(Value, MaxLogSize);
  RestartRecording(false);
}

void TCustomComPort::SetLogName(const std::string& Value) {
  logName_ = Value.substr(0, MaxFileNameLength);
}
