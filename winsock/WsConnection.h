#pragma once
// TWsConnection: the state and data path of one TCP connection of a Winsock
// dispatcher: its sockets, a receive ring that holds received bytes until
// the dispatcher pulls them, a send ring that holds the port's output until
// the socket takes it, and the connection's telnet handling. Every
// connection is owned by DeviceSocket, through which its socket calls go.

#include <cstdint>
#include <memory>

#include "platform/vcl/Component.h"
#include "platform/wsock32/Winsock.h"

class TWinsockDispatcher;
class TWsDeviceSocket;

class TWsConnection : public vcl::TComponent {
public:
  // Creates the connection's own stream socket (raises ESocketException
  // when it cannot) and its two rings: InSize bytes for receiving, room for
  // OutSize bytes of output (escaped) for sending.
  TWsConnection(TWsDeviceSocket* Owner, uint32_t InSize, uint32_t OutSize);
  ~TWsConnection() override;

  // Set when the dispatcher has set up the connection: the dispatcher it
  // serves (none for a connection driven directly) and its mode, copied
  // from the dispatcher's configuration.
  void Configure(TWinsockDispatcher* Dispatcher, bool IsClient, bool UseTelnet);
  TWinsockDispatcher* Dispatcher() const { return dispatcher_; }
  bool IsClient() const { return isClient_; }
  bool UseTelnet() const { return useTelnet_; }

  // The stream socket the connection created: its identity and its
  // dispatcher's device handle.
  wsock32::SOCKET OwnSocket() const { return ownSocket_; }
  // The socket data moves on: a client's own socket once connected, a
  // server's accepted peer; INVALID_SOCKET when none.
  wsock32::SOCKET DataSocket() const { return dataSocket_; }
  void SetDataSocket(wsock32::SOCKET Socket) { dataSocket_ = Socket; }

  bool Connected() const { return connected_; }
  // Follows the connection with the dispatcher's carrier-detect bit.
  void SetConnected(bool Value);
  // Telnet's binary option, as negotiated with the peer.
  bool BinaryMode() const { return binaryMode_; }
  void SetBinaryMode(bool Value) { binaryMode_ = Value; }

  // Delivers up to Count received bytes, telnet commands removed; 0 for
  // Count only fills the receive ring from the socket.
  int32_t ReadConnection(uint8_t* Buffer, int32_t Count);
  // Stores as many of the Count bytes as fit (escaped when telnet is on),
  // pushes what is pending to the socket, and returns the bytes stored.
  int32_t WriteConnection(const uint8_t* Buffer, int32_t Count);
  // Raw received bytes waiting in the ring (telnet commands counted).
  int32_t PendingInput();
  // Output accepted since the send ring was last found empty.
  int32_t PendingOutput();
  // The socket has more to give (its read notification came).
  void MoreArrived() { socketDrained_ = false; }
  void FlushSend();
  void FlushReceive();
  void CloseSockets();

private:
  // One decoded step at the head of the receive ring.
  struct TDecoded {
    bool Complete;   // false: the sequence's remaining bytes have not arrived
    uint32_t Used;   // raw bytes consumed
    int Byte;        // byte delivered, or -1 for none
  };

  TWsDeviceSocket& Socket() const { return *owner_; }
  uint32_t RecvPending() const;
  uint32_t SendPending() const;
  uint8_t RecvAt(uint32_t Offset) const { return recv_[(recvHead_ + Offset) % recvSize_]; }
  bool IsSpecial(uint8_t Byte) const;
  void FillReceive(bool Twice);
  void ConsumeReceived(uint32_t Count);
  TDecoded DecodeAtHead(uint32_t Available);
  // Looks for the IAC SE that ends a subnegotiation, from offset From of
  // the head; End is the offset after it, or where the search stopped.
  bool FindSubnegotiationEnd(uint32_t Available, uint32_t From, uint32_t& End) const;
  void Negotiate(uint8_t Command, uint8_t Option);
  void SendReply(uint8_t Command, uint8_t Option);
  void SendTerminalType();
  void LogTelnet(uint8_t SubType, int32_t Value, const void* Data = nullptr, uint32_t Length = 0);
  uint32_t StoreEscaped(const uint8_t* Buffer, uint32_t Count);
  void StoreRaw(const uint8_t* Buffer, uint32_t Count);
  void PushSend();

  TWsDeviceSocket* owner_;
  TWinsockDispatcher* dispatcher_ = nullptr;
  wsock32::SOCKET ownSocket_ = wsock32::INVALID_SOCKET;
  wsock32::SOCKET dataSocket_ = wsock32::INVALID_SOCKET;
  bool connected_ = false;
  bool isClient_ = false;
  bool useTelnet_ = false;
  bool binaryMode_ = false;
  // Bytes accepted for sending since the send ring was last found empty.
  int32_t sendCount_ = 0;

  std::unique_ptr<uint8_t[]> recv_;
  uint32_t recvSize_;
  uint32_t recvHead_ = 0;  // next undelivered byte
  uint32_t recvScan_ = 0;  // bytes from the head known to hold no special byte
  uint32_t recvTail_ = 0;  // next free byte
  bool recvFull_ = false;
  // A receive took less than it asked for: the socket holds nothing more
  // until its next read notification, so nothing is asked of it meanwhile.
  bool socketDrained_ = false;
  // An unterminated subnegotiation filled the whole ring and was dropped;
  // its remaining bytes are skipped up to its IAC SE.
  bool skippingSubneg_ = false;

  std::unique_ptr<uint8_t[]> send_;
  uint32_t sendSize_;
  uint32_t sendHead_ = 0;  // next unsent byte
  uint32_t sendTail_ = 0;  // next free byte
  bool sendFull_ = false;
  // The last byte stored was a CR that ended its block: the next byte
  // decides whether it needs a NUL after it.
  bool crOpen_ = false;
};
