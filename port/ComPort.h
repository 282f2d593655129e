#pragma once
// TCustomComPort: the base component of every communication port. While it
// is open it owns one dispatcher; it opens the device through it, passes its
// settings down, writes output through it, drives the dispatch log and trace,
// and turns the dispatcher's trigger notifications into events that run on
// the thread of the port's event window. Interested parties are told when
// the port opens or closes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Method.h"
#include "platform/win/Windows.h"
#include "port/BaseComponent.h"
#include "port/Dispatcher.h"

// Messages of the port's event window (the four trigger messages come from
// the dispatcher).
constexpr win::UINT WM_PORT_OPENED = 0x7E08;
constexpr win::UINT WM_PORT_CLOSED = 0x7E09;
constexpr win::UINT WM_CLOSE_PENDING = 0x7E0A;

// Where a port is in its life.
enum TPortState : uint8_t {
  psClosed = 0,
  psClosing = 1,  // a close started inside a notification finishes later
  psOpen = 2,
};

// Device layers a port can run on.
constexpr uint8_t DeviceLayerSerial = 2;
constexpr uint8_t DeviceLayerWinsock = 3;

// Values of TapiMode.
constexpr uint8_t TapiSerial = 1;      // a serial port that the port opens itself
constexpr uint8_t TapiControlled = 2;  // the telephony layer controls the port
constexpr uint8_t TapiWinsock = 3;     // the Winsock port's own layer

// Hardware flow options (a set of these bits).
constexpr uint8_t hwfUseDTR = 1;
constexpr uint8_t hwfUseRTS = 2;
constexpr uint8_t hwfRequireDSR = 4;
constexpr uint8_t hwfRequireCTS = 8;

// Software flow modes.
constexpr uint8_t swfNone = 0;
constexpr uint8_t swfReceive = 1;
constexpr uint8_t swfTransmit = 2;
constexpr uint8_t swfBoth = 3;

using TTriggerEvent =
    vcl::Method<void(vcl::TObject* CP, uint16_t Msg, uint16_t TriggerHandle, uint16_t Data)>;
using TTriggerAvailEvent = vcl::Method<void(vcl::TObject* CP, uint16_t Count)>;
using TTriggerDataEvent = vcl::Method<void(vcl::TObject* CP, uint16_t TriggerHandle)>;
using TTriggerStatusEvent = vcl::Method<void(vcl::TObject* CP, uint16_t TriggerHandle)>;
using TTriggerTimerEvent = vcl::Method<void(vcl::TObject* CP, uint16_t TriggerHandle)>;
using TTriggerLineErrorEvent = vcl::Method<void(vcl::TObject* CP, uint16_t Error, bool LineBreak)>;
using TExtraNotifyEvent = vcl::Method<void(vcl::TObject* CP, int32_t Value)>;
class TCustomComPort;
// Told of every open (Opening true) and close (false) of the port.
using TPortCallback = vcl::Method<void(TCustomComPort* CP, bool Opening)>;

class TCustomComPort : public TBaseComponent {
public:
  explicit TCustomComPort(vcl::TComponent* Owner);
  ~TCustomComPort() override;

  // Takes over another port's settings, events and port users; an open
  // source also hands over its current triggers. This port ends closed.
  void Assign(const TCustomComPort& Source);

  // ---- life
  bool Open() const { return open_; }
  void SetOpen(bool Value);
  TPortState PortState() const { return portState_; }

  // The dispatcher, or none while closed; opens the port first when
  // OpenOnDemand allows it.
  TBaseDispatcher* Dispatcher();
  // The dispatcher, or ECommNotOpen.
  TBaseDispatcher* RequireDispatcher();
  // The hidden window that receives the dispatcher's notifications (none
  // while closed).
  win::HWND EventWindow() const { return eventWindow_; }

  // ---- output and service
  void SendString(const std::string& Text);
  virtual void ServiceNow();

  // ---- port users
  void RegisterPortCallback(const TPortCallback& Callback);
  // Removes every registration of the callback's routine, whatever object
  // it was bound to.
  void UnregisterPortCallback(const TPortCallback& Callback);

  // ---- device settings
  uint8_t DeviceLayer() const { return deviceLayer_; }
  void SetDeviceLayer(uint8_t Value) { deviceLayer_ = Value; }
  uint16_t ComNumber() const { return comNumber_; }
  void SetComNumber(uint16_t Value);
  uint32_t Baud() const { return baud_; }
  void SetBaud(uint32_t Value) { baud_ = Value; }
  uint8_t Parity() const { return parity_; }
  void SetParity(uint8_t Value) { parity_ = Value; }
  uint16_t DataBits() const { return dataBits_; }
  void SetDataBits(uint16_t Value) { dataBits_ = Value; }
  uint16_t StopBits() const { return stopBits_; }
  void SetStopBits(uint16_t Value) { stopBits_ = Value; }
  uint16_t InputBufferSize() const { return inputBufferSize_; }
  void SetInputBufferSize(uint16_t Value) { inputBufferSize_ = Value; }
  uint16_t OutputBufferSize() const { return outputBufferSize_; }
  void SetOutputBufferSize(uint16_t Value) { outputBufferSize_ = Value; }
  bool AskForPort() const { return askForPort_; }
  void SetAskForPort(bool Value) { askForPort_ = Value; }
  bool OpenOnDemand() const { return openOnDemand_; }
  void SetOpenOnDemand(bool Value) { openOnDemand_ = Value; }
  uint8_t TapiMode() const { return tapiMode_; }
  void SetTapiMode(uint8_t Value) { tapiMode_ = Value; }
  bool LayerOption() const { return layerOption_; }
  void SetLayerOption(bool Value) { layerOption_ = Value; }

  // ---- line and flow settings (forwarded to the dispatcher while open)
  bool HalfDuplex() const { return halfDuplex_; }
  void SetHalfDuplex(bool Value);
  uint8_t ThreadBoost() const { return threadBoost_; }
  void SetThreadBoost(uint8_t Value);
  bool DTR() const { return dtr_; }
  void SetDTR(bool Value);
  bool RTS() const { return rts_; }
  void SetRTS(bool Value);
  uint16_t BufferFull() const { return bufferFull_; }
  void SetBufferFull(uint16_t Value) { bufferFull_ = Value; }
  uint16_t BufferResume() const { return bufferResume_; }
  void SetBufferResume(uint16_t Value) { bufferResume_ = Value; }
  uint8_t HWFlowOptions() const { return hwFlowOptions_; }
  void SetHWFlowOptions(uint8_t Value);
  uint8_t SWFlowOptions() const { return swFlowOptions_; }
  void SetSWFlowOptions(uint8_t Value);
  uint8_t XOnChar() const { return xonChar_; }
  void SetXOnChar(uint8_t Value);
  uint8_t XOffChar() const { return xoffChar_; }
  void SetXOffChar(uint8_t Value);
  uint16_t AvailLength() const { return availLength_; }
  void SetAvailLength(uint16_t Value);

  // ---- trace and dispatch log
  TTraceLogState Tracing() const { return tracing_; }
  void SetTracing(TTraceLogState Value);
  uint32_t TraceSize() const { return traceSize_; }
  void SetTraceSize(uint32_t Value);
  const std::string& TraceName() const { return traceName_; }
  void SetTraceName(const std::string& Value);
  bool TraceHex() const { return traceHex_; }
  void SetTraceHex(bool Value) { traceHex_ = Value; }
  bool TraceAllHex() const { return traceAllHex_; }
  void SetTraceAllHex(bool Value) { traceAllHex_ = Value; }
  TTraceLogState Logging() const { return logging_; }
  void SetLogging(TTraceLogState Value);
  uint32_t LogSize() const { return logSize_; }
  void SetLogSize(uint32_t Value);
  const std::string& LogName() const { return logName_; }
  void SetLogName(const std::string& Value);
  bool LogHex() const { return logHex_; }
  void SetLogHex(bool Value) { logHex_ = Value; }
  bool LogAllHex() const { return logAllHex_; }
  void SetLogAllHex(bool Value) { logAllHex_ = Value; }

  // ---- events; assigning one of these five also tells the dispatcher
  // whether the port's window wants notifications
  const TTriggerEvent& OnAnyTrigger() const { return onAnyTrigger_; }
  void SetOnAnyTrigger(const TTriggerEvent& Value);
  const TTriggerAvailEvent& OnDataAvailable() const { return onDataAvailable_; }
  void SetOnDataAvailable(const TTriggerAvailEvent& Value);
  const TTriggerDataEvent& OnDataMatched() const { return onDataMatched_; }
  void SetOnDataMatched(const TTriggerDataEvent& Value);
  const TTriggerStatusEvent& OnStatusFired() const { return onStatusFired_; }
  void SetOnStatusFired(const TTriggerStatusEvent& Value);
  const TTriggerTimerEvent& OnTimerExpired() const { return onTimerExpired_; }
  void SetOnTimerExpired(const TTriggerTimerEvent& Value);

  TTriggerLineErrorEvent OnLineError;
  vcl::TNotifyEvent OnModemStatus;
  vcl::TNotifyEvent OnOutputFree;
  vcl::TNotifyEvent OnOutputUsed;
  vcl::TNotifyEvent OnOutputSent;
  vcl::TNotifyEvent OnPortOpened;
  vcl::TNotifyEvent OnPortClosed;
  TExtraNotifyEvent OnExtraNotify;

protected:
  void Loaded() override;

  virtual std::unique_ptr<TBaseDispatcher> CreateDispatcher();
  virtual void LayerChanged() {}
  virtual int32_t StartDevice();
  virtual void SetupEventWindow(bool Create);
  virtual void CheckPortNumber();
  virtual void ApplyLayerOption(bool) {}
  virtual void NotifyTrigger(uint16_t Msg, uint16_t TriggerHandle, uint16_t Data);
  virtual void NotifyAvail(uint16_t Count);
  virtual void NotifyData(uint16_t TriggerHandle);
  virtual void NotifyStatus(uint16_t TriggerHandle);
  virtual void NotifyTimer(uint16_t TriggerHandle);
  virtual void UpdateHandlerService();
  virtual void NotifyLineError(uint16_t Error, bool LineBreak);
  virtual void NotifyModemStatus();
  virtual void NotifyOutputFree();
  virtual void NotifyOutputUsed();
  virtual void NotifyOutputSent();
  virtual void NotifyExtra(int32_t Value);
  virtual void ClosePort();
  virtual void PortOpened();
  virtual void PortClosed();
  virtual void OpenPort();

  // The device is open (the Winsock port marks it while it starts the device).
  void MarkPortOpen() { portState_ = psOpen; }
  bool Closing() const { return portState_ == psClosing; }

private:
  struct TPortUser {
    TPortCallback Callback;
  };

  static win::LRESULT CALLBACK EventWndProc(win::HWND Window, win::UINT Msg, win::WPARAM WParam,
                                            win::LPARAM LParam);
  void HandleTrigger(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam);
  void FinishPendingClose(win::LPARAM LParam);
  void ReleaseDispatcher();
  // The port is open and its dispatcher takes settings.
  bool IsOpenForSettings() const;
  // Drives the trace (Trace) or the dispatch log to a new state.
  void SetRecording(bool Trace, TTraceLogState Value);
  // Starts a recording that is on again, at its new size.
  void RestartRecording(bool Trace);
  // Runs a port operation's result through CheckErrorCode.
  int32_t Check(int32_t Code);
  uint16_t FlowLevel(double Fraction) const;
  void ComputeFlowLevels(double FullFraction, double ResumeFraction);
  void ApplySettingsAfterOpen();

  bool forcing_ = false;
  TPortState portState_ = psClosed;
  bool reopenMark_ = false;
  bool openWhenLoaded_ = false;
  std::vector<TPortUser> portUsers_;
  bool triggersSaved_ = false;
  SavedTriggerSet savedTriggers_{};
  win::HWND eventWindow_ = nullptr;
  uint8_t deviceLayer_ = DeviceLayerSerial;
  std::unique_ptr<TBaseDispatcher> dispatcher_;
  uint16_t comNumber_ = 0;
  uint32_t baud_ = 19200;
  uint8_t parity_ = 0;
  uint16_t dataBits_ = 8;
  uint16_t stopBits_ = 1;
  uint16_t inputBufferSize_ = 4096;
  uint16_t outputBufferSize_ = 4096;
  bool open_ = false;
  bool askForPort_ = true;
  bool openOnDemand_ = true;
  uint8_t tapiMode_ = TapiSerial;
  bool halfDuplex_ = false;
  uint8_t threadBoost_ = 0;
  bool dtr_ = true;
  bool rts_ = true;
  uint16_t bufferFull_ = 0;
  uint16_t bufferResume_ = 0;
  uint8_t hwFlowOptions_ = 0;
  uint8_t swFlowOptions_ = swfNone;
  uint8_t xonChar_ = 17;
  uint8_t xoffChar_ = 19;
  TTraceLogState tracing_ = tlOff;
  uint32_t traceSize_ = 10000;
  std::string traceName_ = "COMM.TRC";
  bool traceHex_ = true;
  bool traceAllHex_ = false;
  TTraceLogState logging_ = tlOff;
  uint32_t logSize_ = 10000;
  std::string logName_ = "COMM.LOG";
  bool logHex_ = true;
  bool logAllHex_ = false;
  bool layerOption_ = true;
  uint16_t availLength_ = 1;

  TTriggerEvent onAnyTrigger_;
  TTriggerAvailEvent onDataAvailable_;
  TTriggerDataEvent onDataMatched_;
  TTriggerStatusEvent onStatusFired_;
  TTriggerTimerEvent onTimerExpired_;
};
