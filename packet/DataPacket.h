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
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  // Bytes taken from the port and not yet delivered in a packet (the start
  // of one, say); 0 without a manager.
  int32_t HeldBytes() const;

  // Re-arm after each delivered packet (not after a time-out).
  bool AutoEnable() const { return autoEnable_; }
  void SetAutoEnable(bool Value) { autoEnable_ = Value; }

  TPacketStartCond StartCond() const { return startCond_; }
  void SetStartCond(TPacketStartCond Value) { startCond_ = Value; }

  // Changing the end condition or the end string re-arms an armed packet.
  TPacketEndSet EndCond() const { return endCond_; }
  void SetEndCond(TPacketEndSet Value);

  // Start and end strings: a question mark matches any byte; a backslash
  // makes the next character literal ("\?" is a question mark, "\\" one
  // backslash).
  const std::string& StartString() const { return startString_; }
  void SetStartString(const std::string& Value) { startString_ = Value; }
  const std::string& EndString() const { return endString_; }
  void SetEndString(const std::string& Value);

  // Compare letters a to z without regard to case.
  bool IgnoreCase() const { return ignoreCase_; }
  void SetIgnoreCase(bool Value) { ignoreCase_ = Value; }

  // The port watched; none detaches the packet.
  TCustomComPort* ComPort() const { return comPort_; }
  void SetComPort(TCustomComPort* Value);

  // The size of an ecPacketSize packet, start string included.
  int32_t PacketSize() const { return packetSize_; }
  void SetPacketSize(int32_t Value) { packetSize_ = Value; }

  // The delivered data includes the start and end strings.
  bool IncludeStrings() const { return includeStrings_; }
  void SetIncludeStrings(bool Value) { includeStrings_ = Value; }

  // Ticks of 55 ms allowed for collecting a packet; 0 = no limit.
  int32_t TimeOut() const { return timeOut_; }
  void SetTimeOut(int32_t Value) { timeOut_ = Value; }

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
  bool InMatch() const { return enabled_ && mode_ != dpIdle && startIndex_ != -1; }
  void LogPacketEvent(uint8_t SubType, const void* Data, uint32_t Size) const;
  void LogPacketEvent(uint8_t SubType, const std::string& Text) const;
  void LeaveManager();

  // Settings.
  bool enabled_ = false;
  bool autoEnable_ = true;
  TPacketStartCond startCond_ = scString;
  TPacketEndSet endCond_;
  std::string startString_;
  std::string endString_;
  bool ignoreCase_ = true;
  TCustomComPort* comPort_ = nullptr;
  vcl::TComponent* portComponent_ = nullptr;  // the port as a component, safe to compare while it dies
  int32_t packetSize_ = 0;
  bool includeStrings_ = true;
  int32_t timeOut_ = 2184;

  // Working state.
  TDataPacketManager* manager_ = nullptr;
  TPacketMode mode_ = dpIdle;
  int32_t startIndex_ = -1;   // where the packet (or a partial start match) begins
  int32_t startMatch_ = 1;    // 1-based position in the prepared start string
  int32_t endMatch_ = 1;      // 1-based position in the prepared end string
  int32_t localSize_ = 0;     // the size limit of ecPacketSize, set at arming
  std::string internalStart_, startMask_;  // prepared strings; mask '1' marks a wildcard
  std::string internalEnd_, endMask_;
  std::string packetLabel_;   // "Packet:" + Name, for the dispatch log
  bool enablePending_ = false;
  bool collectPending_ = false;
  bool haveLock_ = false;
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

  TCustomComPort* ComPort() const { return comPort_; }
  int32_t PacketCount() const { return static_cast<int32_t>(packetList_.size()); }
  TDataPacket* Packets(int32_t Index) const { return packetList_.at(Index); }
  // Bytes received and not yet consumed by a packet.
  int32_t DataLength() const { return dataLen_; }
  bool Attached() const { return handlerInstalled_; }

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

  std::vector<TDataPacket*> packetList_;
  TCustomComPort* comPort_;
  vcl::TComponent* portComponent_;  // the port as a component, to see it being destroyed
  bool handlerInstalled_ = false;
  bool enabled_ = false;
  std::vector<uint8_t> dataBuffer_;  // its size is the capacity
  int32_t dataLen_ = 0;
  uint32_t bufferGeneration_ = 0;    // changes whenever the buffer is discarded
  TDataPacket* locked_ = nullptr;
  uint32_t timerTrigger_ = 0;
  bool inEvent_ = false;
  int32_t busy_ = 0;                 // depth of calls into the manager that may run events
  bool freePending_ = false;         // the last packet left while busy
  bool processing_ = false;          // a processing loop runs; further requests join it
  bool fireOnIdle_ = false;          // a processing request waits
  int32_t pendingPos_ = 0;           // the earliest position requested
  uint32_t deliveries_ = 0;          // counts deliveries, so a scan knows the buffer moved
  bool attachWhenLoaded_ = false;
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
  int32_t Count() const { return static_cast<int32_t>(managers_.size()); }

private:
  friend class TDataPacketManager;
  friend class TDataPacket;

  TDataPacketManager* Add(std::unique_ptr<TDataPacketManager> Manager);
  // Takes the manager out of the list and destroys it.
  void Remove(TDataPacketManager* Manager);

  std::vector<std::unique_ptr<TDataPacketManager>> managers_;
};

// The list exists from StartPacketManagerList to StopPacketManagerList, which
// the program entry (and test fixtures) call in the stack's start order.
extern TDataPacketManagerList* PacketManagerList;
void StartPacketManagerList();
void StopPacketManagerList();
