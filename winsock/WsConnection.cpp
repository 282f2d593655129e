// TWsConnection: the receive and send rings, the socket calls, and telnet handling.
#include "winsock/WsConnection.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "winsock/WsDeviceSocket.h"
#include "winsock/WsDispatcher.h"

namespace {

constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t SE = 240;
constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;
constexpr uint8_t NUL = 0;

constexpr uint8_t OptBinary = 0;
constexpr uint8_t OptEcho = 1;
constexpr uint8_t OptSuppressGoAhead = 3;
constexpr uint8_t OptTerminalType = 24;
constexpr uint8_t TerminalTypeIs = 0;

// Dispatch log entries of the telnet handling.
constexpr uint8_t LogSentWill = 20;  // 20..23: sent WILL, WON'T, DO, DON'T
constexpr uint8_t LogRecvWill = 24;  // 24..27: received WILL, WON'T, DO, DON'T
constexpr uint8_t LogCommand = 28;
constexpr uint8_t LogSentTerm = 29;

// The smallest receive ring that can hold any complete telnet command.
constexpr uint32_t MinRingSize = 16;
// Room the send ring keeps beyond the port's output size.
constexpr uint32_t SendRingExtra = 4096;

}  // namespace

TWsConnection::TWsConnection(TWsDeviceSocket* Owner, uint32_t InSize, uint32_t OutSize)
    : vcl::TComponent(Owner),
      owner_(Owner),
      recv_(std::make_unique<uint8_t[]>(std::max(InSize, MinRingSize))),
      recvSize_(std::max(InSize, MinRingSize)),
      // Escaping can double every byte a writer puts in (and a CR left
      // open by the previous block can add one NUL), so the ring always has
      // room for a full output buffer of escaped bytes.
      send_(std::make_unique<uint8_t[]>(std::max(OutSize + SendRingExtra, 2 * OutSize + 1))),
      sendSize_(std::max(OutSize + SendRingExtra, 2 * OutSize + 1)) {
  ownSocket_ = Owner->OpenStream();
}

TWsConnection::~TWsConnection() = default;

void TWsConnection::Configure(TWinsockDispatcher* Dispatcher, bool IsClient, bool UseTelnet) {
  dispatcher_ = Dispatcher;
  isClient_ = IsClient;
  useTelnet_ = UseTelnet;
}

void TWsConnection::SetConnected(bool Value) {
  if (Value == connected_) return;
  connected_ = Value;
  socketDrained_ = false;
  if (!dispatcher_) return;
  dispatcher_->SetModemLines(msDCD, Value);
}

// ---------------------------------------------------------------- receiving

uint32_t TWsConnection::RecvPending() const {
  if (recvFull_) return recvSize_;
  return (recvTail_ + recvSize_ - recvHead_) % recvSize_;
}

bool TWsConnection::IsSpecial(uint8_t Byte) const {
  return useTelnet_ && (Byte == IAC || (Byte == CR && !binaryMode_));
}

void TWsConnection::FillReceive(bool Twice) {
  if (recvFull_ || socketDrained_ || dataSocket_ == wsock32::INVALID_SOCKET) return;
  auto receiveAtTail = [this](uint32_t Length) -> uint32_t {
    const int n = Socket().Receive(dataSocket_, &recv_[recvTail_], static_cast<int>(Length), 0);
    socketDrained_ = n < static_cast<int>(Length);
    if (n <= 0) return 0;
    recvTail_ = (recvTail_ + static_cast<uint32_t>(n)) % recvSize_;
    recvFull_ = recvTail_ == recvHead_;
    return static_cast<uint32_t>(n);
  };
  if (recvHead_ <= recvTail_) {
    const uint32_t space = recvSize_ - recvTail_;
    if (receiveAtTail(space) == space && Twice && recvHead_ > 0 && !recvFull_)
      receiveAtTail(recvHead_);
  } else {
    receiveAtTail(recvHead_ - recvTail_);
  }
}

void TWsConnection::ConsumeReceived(uint32_t Count) {
  if (Count == 0) return;
  recvHead_ = (recvHead_ + Count) % recvSize_;
  recvFull_ = false;
  recvScan_ = recvScan_ > Count ? recvScan_ - Count : 0;
}

int32_t TWsConnection::ReadConnection(uint8_t* Buffer, int32_t Count) {
  FillReceive(Count != 0);
  if (Count <= 0) return 0;

  const uint32_t wanted = static_cast<uint32_t>(Count);
  uint32_t delivered = 0;
  while (delivered < wanted) {
    const uint32_t available = RecvPending();
    if (available == 0) break;

    if (skippingSubneg_) {
      uint32_t end = 0;
      const bool found = FindSubnegotiationEnd(available, 0, end);
      ConsumeReceived(end);
      if (!found) break;
      skippingSubneg_ = false;
      continue;
    }

    // Bytes without special meaning go to the caller in one move.
    const uint32_t run = std::min(available, recvSize_ - recvHead_);
    uint32_t plain = std::min(recvScan_, run);
    while (plain < run && !IsSpecial(recv_[recvHead_ + plain])) ++plain;
    recvScan_ = plain;
    const uint32_t moved = std::min(plain, wanted - delivered);
    std::memcpy(Buffer + delivered, &recv_[recvHead_], moved);
    delivered += moved;
    ConsumeReceived(moved);
    if (delivered == wanted) break;
    if (plain == run) continue;  // no special byte up to the ring's end

    const TDecoded step = DecodeAtHead(available - moved);
    if (!step.Complete) break;  // the rest of the sequence has not arrived
    if (step.Byte >= 0) Buffer[delivered++] = static_cast<uint8_t>(step.Byte);
    ConsumeReceived(step.Used);
  }
  return static_cast<int32_t>(delivered);
}

TWsConnection::TDecoded TWsConnection::DecodeAtHead(uint32_t Available) {
  const TDecoded incomplete{false, 0, -1};
  const uint8_t first = RecvAt(0);
  if (Available < 2) return incomplete;
  const uint8_t second = RecvAt(1);

  if (first == CR) return {true, second == NUL ? 2u : 1u, CR};

  switch (second) {
    case IAC:
      return {true, 2, IAC};
    case WILL:
    case WONT:
    case DO:
    case DONT:
      if (Available < 3) return incomplete;
      Negotiate(second, RecvAt(2));
      return {true, 3, -1};
    case SB: {
      uint32_t end = 0;
      if (FindSubnegotiationEnd(Available, 2, end)) {
        if (RecvAt(2) == OptTerminalType) SendTerminalType();
        return {true, end, -1};
      }
      // A subnegotiation that fills the whole ring would stop the
      // connection for good: drop it and skip the rest of it.
      if (Available == recvSize_) {
        skippingSubneg_ = true;
        return {true, end, -1};
      }
      return incomplete;
    }
    default:
      LogTelnet(LogCommand, second);
      return {true, 2, -1};
  }
}

bool TWsConnection::FindSubnegotiationEnd(uint32_t Available, uint32_t From, uint32_t& End) const {
  uint32_t k = From;
  while (k < Available) {
    if (RecvAt(k) != IAC) {
      ++k;
      continue;
    }
    if (k + 1 >= Available) break;  // an IAC whose partner has not arrived
    if (RecvAt(k + 1) == SE) {
      End = k + 2;
      return true;
    }
    k += 2;  // IAC IAC (a data byte) or another command inside the block
  }
  End = k;
  return false;
}

// ---------------------------------------------------------------- negotiation

void TWsConnection::Negotiate(uint8_t Command, uint8_t Option) {
  LogTelnet(static_cast<uint8_t>(LogRecvWill + (Command - WILL)), Option);
  switch (Command) {
    case WILL:
      if (Option == OptBinary) {
        SendReply(DO, Option);
        binaryMode_ = true;
      } else if (Option == OptEcho || Option == OptSuppressGoAhead) {
        SendReply(DO, Option);
      } else {
        SendReply(DONT, Option);
      }
      break;
    case WONT:
      SendReply(DONT, Option);
      if (Option == OptBinary) binaryMode_ = false;
      break;
    case DO:
      if (Option == OptBinary) {
        SendReply(WILL, Option);
        binaryMode_ = true;
      } else if (Option == OptTerminalType) {
        SendReply(WILL, Option);
      } else {
        SendReply(WONT, Option);
      }
      break;
    case DONT:
      SendReply(WONT, Option);
      if (Option == OptBinary) binaryMode_ = false;
      break;
  }
}

void TWsConnection::SendReply(uint8_t Command, uint8_t Option) {
  const uint8_t reply[3] = {IAC, Command, Option};
  Socket().Transmit(dataSocket_, reply, sizeof reply, 0);
  LogTelnet(static_cast<uint8_t>(LogSentWill + (Command - WILL)), Option);
}

void TWsConnection::SendTerminalType() {
  const std::string& type = Socket().TerminalType;
  std::string reply = {static_cast<char>(IAC), static_cast<char>(SB),
                       static_cast<char>(OptTerminalType), static_cast<char>(TerminalTypeIs)};
  reply += type;
  reply += static_cast<char>(IAC);
  reply += static_cast<char>(SE);
  Socket().Transmit(dataSocket_, reply.data(), static_cast<int>(reply.size()), 0);
  LogTelnet(LogSentTerm, 0, type.data(), static_cast<uint32_t>(type.size()));
}

void TWsConnection::LogTelnet(uint8_t SubType, int32_t Value, const void* Data, uint32_t Length) {
  if (dispatcher_ && dispatcher_->LogActive())
    dispatcher_->AddLogEntry(letTelnet, SubType, Value, Data, Length);
}

// ---------------------------------------------------------------- sending

uint32_t TWsConnection::SendPending() const {
  if (sendFull_) return sendSize_;
  return (sendTail_ + sendSize_ - sendHead_) % sendSize_;
}

void TWsConnection::StoreRaw(const uint8_t* Buffer, uint32_t Count) {
  const uint32_t first = std::min(Count, sendSize_ - sendTail_);
  std::memcpy(&send_[sendTail_], Buffer, first);
  std::memcpy(&send_[0], Buffer + first, Count - first);
  sendTail_ = (sendTail_ + Count) % sendSize_;
  sendFull_ = sendTail_ == sendHead_;
}

uint32_t TWsConnection::StoreEscaped(const uint8_t* Buffer, uint32_t Count) {
  uint32_t stored = 0;
  for (; stored < Count; ++stored) {
    const uint8_t byte = Buffer[stored];
    const bool lastInBlock = stored + 1 == Count;
    uint8_t out[4];
    uint32_t length = 0;
    // A CR that ended the previous block needs its NUL unless an LF follows.
    if (crOpen_ && !binaryMode_ && byte != LF) out[length++] = NUL;
    if (byte == IAC) {
      out[length++] = IAC;
      out[length++] = IAC;
    } else if (byte == CR && !binaryMode_) {
      out[length++] = CR;
      if (!lastInBlock && Buffer[stored + 1] != LF) out[length++] = NUL;
    } else {
      out[length++] = byte;
    }
    if (length > sendSize_ - SendPending()) break;  // stored whole or not at all
    StoreRaw(out, length);
    // A CR at the end of the block is sent as it is; the next byte written
    // decides whether the NUL follows it, so the stream reads as if both
    // had been written in one block.
    crOpen_ = byte == CR && !binaryMode_ && lastInBlock;
  }
  return stored;
}

void TWsConnection::PushSend() {
  const uint32_t pending = SendPending();
  if (pending == 0) return;
  if (dataSocket_ == wsock32::INVALID_SOCKET) {
    // The bytes wait for the connection. The push failed as a send on no
    // socket does; that error names no connection, so it is told here.
    Socket().SignalPort(ownSocket_, wsock32::WSAENOTSOCK, 0);
    return;
  }
  auto transmitAtHead = [this](uint32_t Length) -> uint32_t {
    const int n = Socket().Transmit(dataSocket_, &send_[sendHead_], static_cast<int>(Length), 0);
    if (n <= 0) return 0;
    sendHead_ = (sendHead_ + static_cast<uint32_t>(n)) % sendSize_;
    sendFull_ = false;
    return static_cast<uint32_t>(n);
  };
  const uint32_t first = std::min(pending, sendSize_ - sendHead_);
  if (transmitAtHead(first) == first && pending > first) transmitAtHead(pending - first);
}

int32_t TWsConnection::WriteConnection(const uint8_t* Buffer, int32_t Count) {
  sendCount_ += Count;
  uint32_t stored = 0;
  if (Count > 0 && !sendFull_) {
    const uint32_t count = static_cast<uint32_t>(Count);
    const bool plain = !useTelnet_ ||
                       (!crOpen_ && !std::memchr(Buffer, IAC, count) &&
                        (binaryMode_ || !std::memchr(Buffer, CR, count)));
    if (plain) {
      stored = std::min(count, sendSize_ - SendPending());
      StoreRaw(Buffer, stored);
    } else {
      stored = StoreEscaped(Buffer, count);
    }
  }
  PushSend();
  return static_cast<int32_t>(stored);
}

// ---------------------------------------------------------------- counting

int32_t TWsConnection::PendingInput() {
  if (!recvFull_ && connected_) FillReceive(false);
  return static_cast<int32_t>(RecvPending());
}

int32_t TWsConnection::PendingOutput() {
  if (connected_) {
    if (SendPending() > 0)
      PushSend();
    else
      sendCount_ = 0;
  }
  return sendCount_;
}

void TWsConnection::FlushSend() {
  sendHead_ = sendTail_ = 0;
  sendFull_ = false;
  crOpen_ = false;
}

void TWsConnection::FlushReceive() {
  recvHead_ = recvTail_ = 0;
  recvScan_ = 0;
  recvFull_ = false;
  // The rest of a dropped subnegotiation is discarded with everything else.
  skippingSubneg_ = false;
}

void TWsConnection::CloseSockets() {
  if (!isClient_ && dataSocket_ != wsock32::INVALID_SOCKET) Socket().CloseSock(dataSocket_);
  dataSocket_ = wsock32::INVALID_SOCKET;
  Socket().CloseSock(ownSocket_);
  ownSocket_ = wsock32::INVALID_SOCKET;
}
