#pragma once
// Data packets: components that cut packets out of the bytes a comm port
// receives. A packet begins with a start string (or with whatever byte comes
// first) and ends with an end string, after a number of bytes, or, with
// neither, right after the start string. Every port with packets has one
// TDataPacketManager that takes the port's received bytes into a buffer of
// its own and runs its packets over them; the process-wide
// TDataPacketManagerList finds the manager of a port.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Component.h"
#include "platform/vcl/Method.h"
#include "platform/win/Types.h"
#include "port/BaseComponent.h"

class TCustomComPort;
class TBaseDispatcher;
class TDataPacketManager;

// How a packet begins.
enum TPacketStartCond : uint8_t {
  scString = 0,   // with StartString
  scAnyData = 1,  // with the first byte received while armed
};

// How a packet ends.
enum TPacketEndCond : uint8_t {
  ecString = 0,      // with EndString
  ecPacketSize = 1,  // after PacketSize bytes
};

// A set of TPacketEndCond in 8 bits (1 = ecString, 2 = ecPacketSize); empty
// means no end condition.
class TPacketEndSet {
public:
  constexpr TPacketEndSet() = default;
  constexpr TPacketEndSet(std::initializer_list<TPacketEndCond> conds) {
    for (TPacketEndCond c : conds) bits_ |= Bit(c);
  }
  constexpr bool Contains(TPacketEndCond c) const { return bits_ & Bit(c); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TPacketEndSet&) const = default;

private:
  static constexpr uint8_t Bit(TPacketEndCond c) { return static_cast<uint8_t>(1u << c); }
  uint8_t bits_ = 0;
};

// Data points at the packet's bytes in the manager's buffer; it is valid only
// during the call.
using TPacketNotifyEvent = vcl::Method<void(vcl::TObject* Sender, const void* Data, int32_t Size)>;
using TStringPacketNotifyEvent = vcl::Method<void(vcl::TObject* Sender, const std::string& Data)>;

class TDataPacket : public TBaseComponent {
public:
  explicit TDataPacket(vcl::TComponent* AOwner);
  ~TDataPacket() override;

  // Setting true arms the packet, false disarms it. Arming checks the
  // settings and raises EInvalidProperty (-5501 to -5505) before Enabled
  // changes, so a failed arming leaves the packet disabled. Enabled survives
  // the closing and reopening of the port.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);

  // Re-arm after each delivered packet (not after a time-out).
  bool AutoEnable() const { return FAutoEnable; }
  void SetAutoEnable(bool Value) { FAutoEnable = Value; }

  TPacketStartCond StartCond() const { return FStartCond; }
  void SetStartCond(TPacketStartCond Value) { FStartCond = Value; }

  // Changing the end condition or the end string re-arms an armed packet.
  TPacketEndSet EndCond() const { return FEndCond; }
  void SetEndCond(TPacketEndSet Value);

  // Start and end strings: a question mark matches any byte; a backslash
  // makes the next character literal ("\?" is a question mark, "\\" one
  // backslash).
  const std::string& StartString() const { return FStartString; }
  void SetStartString(const std::string& Value) { FStartString = Value; }
  const std::string& EndString() const { return FEndString; }
  void SetEndString(const std::string& Value);

  // Compare letters a to z without regard to case.
  bool IgnoreCase() const { return FIgnoreCase; }
  void SetIgnoreCase(bool Value) { FIgnoreCase = Value; }

  // The port watched; none detaches the packet.
  TCustomComPort* ComPort() const { return FComPort; }
  void SetComPort(TCustomComPort* Value);

  // The size of an ecPacketSize packet, start string included.
  int32_t PacketSize() const { return FPacketSize; }
  void SetPacketSize(int32_t Value) { FPacketSize = Value; }

  // The delivered data includes the start and end strings.
  bool IncludeStrings() const { return FIncludeStrings; }
  void SetIncludeStrings(bool Value) { FIncludeStrings = Value; }

  // Ticks of 55 ms allowed for collecting a packet; 0 = no limit.
  int32_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(int32_t Value) { FTimeOut = Value; }

  TPacketNotifyEvent OnPacket;
  TStringPacketNotifyEvent OnStringPacket;
  vcl::TNotifyEvent OnTimeout;

protected:
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;
  void Loaded() override;

private:
  friend class TDataPacketManager;

  enum TPacketMode : uint8_t { dpIdle = 0, dpWaiting = 1, dpCollecting = 2 };

  void Arm();
  void Disarm();
  void ResetMatches();
  void SetMode(TPacketMode NewMode);
  void ScanData(int32_t Pos);
  bool Matches(uint8_t B, const std::string& Chars, const std::string& Mask, int32_t K) const;
  bool InMatch() const { return FEnabled && FMode != dpIdle && FStartIndex != -1; }
  void LogPacketEvent(uint8_t SubType, const void* Data, uint32_t Size) const;
  void LogPacketEvent(uint8_t SubType, const std::string& Text) const;
  void LeaveManager();

  // Settings.
  bool FEnabled = false;
  bool FAutoEnable = true;
  TPacketStartCond FStartCond = scString;
  TPacketEndSet FEndCond;
  std::string FStartString;
  std::string FEndString;
  bool FIgnoreCase = true;
  TCustomComPort* FComPort = nullptr;
  vcl::TComponent* FPortComponent = nullptr;  // the port as a component, safe to compare while it dies
  int32_t FPacketSize = 0;
  bool FIncludeStrings = true;
  int32_t FTimeOut = 2184;

  // Working state.
  TDataPacketManager* FManager = nullptr;
  TPacketMode FMode = dpIdle;
  int32_t FStartIndex = -1;   // where the packet (or a partial start match) begins
  int32_t FStartMatch = 1;    // 1-based position in the prepared start string
  int32_t FEndMatch = 1;      // 1-based position in the prepared end string
  int32_t FLocalSize = 0;     // the size limit of ecPacketSize, set at arming
  std::string FInternalStart, FStartMask;  // prepared strings; mask '1' marks a wildcard
  std::string FInternalEnd, FEndMask;
  std::string FPacketLabel;   // "Packet:" + Name, for the dispatch log
  bool FEnablePending = false;
  bool FCollectPending = false;
  bool FHaveLock = false;
};

// The manager of one port's packets: takes every byte the port's dispatcher
// offers into its own buffer and runs the packets over it. It exists while
// the port has packets and is attached to the dispatcher while the port is
// open.
class TDataPacketManager {
public:
  explicit TDataPacketManager(TCustomComPort* Port);
  ~TDataPacketManager();

  TDataPacketManager(const TDataPacketManager&) = delete;
  TDataPacketManager& operator=(const TDataPacketManager&) = delete;

  TCustomComPort* ComPort() const { return FComPort; }
  int32_t PacketCount() const { return static_cast<int32_t>(FPacketList.size()); }
  TDataPacket* Packets(int32_t Index) const { return FPacketList.at(Index); }
  // Bytes received and not yet consumed by a packet.
  int32_t DataLength() const { return FDataLen; }
  bool Attached() const { return FHandlerInstalled; }

private:
  friend class TDataPacket;
  friend class TDataPacketManagerList;
  class TBusy;

  void InsertPacket(TDataPacket* Packet);
  void RemovePacket(TDataPacket* Packet);
  void SetEnabled(bool Value);
  void Attach();
  void Detach();
  void PortOpenClose(TCustomComPort* CP, bool Opening);
  void DispatchEvent(win::UINT Msg, win::WPARAM wParam, win::LPARAM lParam);
  void TakeData(int32_t Count);
  void ProcessData(int32_t Pos);
  void ProcessPass(int32_t Pos);
  void DiscardIfUnused();
  void Deliver(TDataPacket* Packet, int32_t Size, bool IsStringPacket);
  void PacketTimeout(TDataPacket* Packet);
  void RunEvent(TDataPacket* Packet, const std::function<void()>& Event);
  void RemoveData(int32_t Count);
  void DiscardBuffer();
  void EnterEvent();
  void LeaveEvent();
  void ArmAgain(TDataPacket* Packet, bool DisarmFirst);
  void LockFor(TDataPacket* Packet);
  void Unlock(TDataPacket* Packet);
  bool HasPacket(const TDataPacket* Packet) const;
  TBaseDispatcher* Dispatcher() const;
  bool PortAlive() const;

  std::vector<TDataPacket*> FPacketList;
  TCustomComPort* FComPort;
  vcl::TComponent* FPortComponent;  // the port as a component, to see it being destroyed
  bool FHandlerInstalled = false;
  bool FEnabled = false;
  std::vector<uint8_t> FDataBuffer;  // its size is the capacity
  int32_t FDataLen = 0;
  uint32_t FBufferGeneration = 0;    // changes whenever the buffer is discarded
  TDataPacket* FLocked = nullptr;
  uint32_t FTimerTrigger = 0;
  bool FInEvent = false;
  int32_t FBusy = 0;                 // depth of calls into the manager that may run events
  bool FFreePending = false;         // the last packet left while busy
  bool FProcessing = false;          // a processing loop runs; further requests join it
  bool FFireOnIdle = false;          // a processing request waits
  int32_t FPendingPos = 0;           // the earliest position requested
  uint32_t FDeliveries = 0;          // counts deliveries, so a scan knows the buffer moved
  bool FAttachWhenLoaded = false;
};

// The process-wide list of packet managers.
class TDataPacketManagerList {
public:
  TDataPacketManagerList() = default;
  ~TDataPacketManagerList();

  TDataPacketManagerList(const TDataPacketManagerList&) = delete;
  TDataPacketManagerList& operator=(const TDataPacketManagerList&) = delete;

  // The first manager whose port is Port, or none.
  TDataPacketManager* GetPortManager(TCustomComPort* Port) const;
  int32_t Count() const { return static_cast<int32_t>(FManagers.size()); }

private:
  friend class TDataPacketManager;
  friend class TDataPacket;

  TDataPacketManager* Add(std::unique_ptr<TDataPacketManager> Manager);
  // Takes the manager out of the list and destroys it.
  void Remove(TDataPacketManager* Manager);

  std::vector<std::unique_ptr<TDataPacketManager>> FManagers;
};

// The list exists from StartPacketManagerList to StopPacketManagerList, which
// the program entry (and test fixtures) call in the stack's start order.
extern TDataPacketManagerList* PacketManagerList;
void StartPacketManagerList();
void StopPacketManagerList();
