// A Winsock connection's telnet handling, driven without sockets through the
// fake socket library:
// - decoding what a server sends gives the same bytes and the same answers
//   however the bytes are cut into arrivals and reads, and never stalls while
//   bytes wait at the socket;
// - with telnet off the bytes pass unchanged;
// - decoding what the connection escaped gives back what was written, and
//   the escaped stream holds no telnet command.
//
// Input: the receive ring's size, the output size, binary mode, telnet on
// or off, a schedule (each byte one step: bytes arrive, a read, a count of
// what waits, room at the socket), then the bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "errors/Startup.h"
#include "fuzz/Check.h"
#include "fuzz/FakeSockets.h"
#include "winsock/WsConnection.h"
#include "winsock/WsDeviceSocket.h"

using fuzzsock::Fake;
using fuzzsock::TFakeSocket;

namespace {

constexpr uint8_t IAC = 255;
constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;
constexpr std::size_t Unlimited = std::numeric_limits<std::size_t>::max();

struct TSettings {
  uint32_t RingSize;
  uint32_t OutSize;
  bool Binary;
  bool Telnet;
};

// A connection as a connected client has it, on a fake socket.
class TEnd {
public:
  TEnd(TWsDeviceSocket& Device, const TSettings& Settings)
      : connection_(std::make_unique<TWsConnection>(&Device, Settings.RingSize, Settings.OutSize)),
        ringSize_(Settings.RingSize) {
    connection_->SetDataSocket(connection_->OwnSocket());
    connection_->Configure(nullptr, true, Settings.Telnet);
    connection_->SetBinaryMode(Settings.Binary);
    connection_->SetConnected(true);
  }
  ~TEnd() { connection_->CloseSockets(); }

  TWsConnection& Connection() { return *connection_; }
  TFakeSocket& Socket() { return Fake(connection_->DataSocket()); }

  // Reads at most Count bytes onto Delivered; returns how many came.
  int32_t Read(int32_t Count) {
    std::string block(static_cast<std::size_t>(Count), '\0');
    const int32_t n = connection_->ReadConnection(reinterpret_cast<uint8_t*>(block.data()), Count);
    FUZZ_CHECK(n >= 0 && n <= Count);
    Delivered.append(block.data(), static_cast<std::size_t>(n));
    return n;
  }

  // The raw bytes waiting never exceed the ring.
  void CheckPending() {
    const int32_t pending = connection_->PendingInput();
    FUZZ_CHECK(pending >= 0 && static_cast<uint32_t>(pending) <= std::max<uint32_t>(ringSize_, 16));
  }

  // Reads until nothing more comes. A read that delivers nothing and takes
  // nothing from the socket may be one that dropped bytes; a second one in
  // a row while bytes wait at the socket is a stall.
  void Drain() {
    int idle = 0;
    while (true) {
      const std::size_t taken = Socket().Received;
      if (Read(4096) > 0 || Socket().Received != taken) {
        idle = 0;
        continue;
      }
      if (Socket().Waiting() == 0) return;
      FUZZ_CHECK(++idle < 2);
    }
  }

  std::string Delivered;

private:
  std::unique_ptr<TWsConnection> connection_;
  uint32_t ringSize_;
};

// Receives Stream on a connection, the arrivals and reads cut by Schedule;
// returns the end with what it delivered and answered.
void Receive(TEnd& end, const std::string& Stream, const std::string& Schedule) {
  std::size_t offered = 0;
  auto offer = [&](std::size_t Count) {
    Count = std::min(Count, Stream.size() - offered);
    end.Socket().Incoming.append(Stream, offered, Count);
    offered += Count;
    end.Connection().MoreArrived();  // as the read notification would
  };
  for (unsigned char step : Schedule) {
    const unsigned amount = step / 4;
    switch (step % 4) {
      case 0: offer(1 + amount % 32); break;
      case 1: end.Read(static_cast<int32_t>(1 + amount % 64)); break;
      case 2: end.Read(0); break;  // fills the ring only
      case 3: end.CheckPending(); break;
    }
  }
  offer(Stream.size());
  end.Drain();
}

void CheckDecoding(TWsDeviceSocket& device, const TSettings& settings, const std::string& stream,
                   const std::string& schedule) {
  TEnd cut(device, settings);
  Receive(cut, stream, schedule);
  if (!settings.Telnet) {
    FUZZ_CHECK(cut.Delivered == stream);
    FUZZ_CHECK(cut.Socket().Sent.empty());
    return;
  }
  FUZZ_CHECK(cut.Delivered.size() <= stream.size());
  TEnd whole(device, settings);
  Receive(whole, stream, "");
  FUZZ_CHECK(cut.Delivered == whole.Delivered);
  FUZZ_CHECK(cut.Socket().Sent == whole.Socket().Sent);
}

// Every IAC doubled; outside binary mode every CR followed by NUL or LF.
void CheckEscaped(const std::string& wire, bool binary) {
  for (std::size_t i = 0; i < wire.size(); ++i) {
    const auto byte = static_cast<uint8_t>(wire[i]);
    if (byte == IAC) {
      FUZZ_CHECK(i + 1 < wire.size() && static_cast<uint8_t>(wire[i + 1]) == IAC);
      ++i;
    } else if (byte == CR && !binary) {
      FUZZ_CHECK(i + 1 < wire.size() && (wire[i + 1] == '\0' || wire[i + 1] == LF));
    }
  }
}

// Writes Data through a connection whose socket takes bytes as Schedule
// gives it room; returns what went onto the wire.
std::string Send(TWsDeviceSocket& device, const TSettings& settings, const std::string& data,
                 const std::string& schedule) {
  TEnd writer(device, settings);
  writer.Socket().SendRoom = 0;
  std::size_t written = 0;
  auto write = [&](std::size_t Count) {
    Count = std::min(Count, data.size() - written);
    const int32_t stored = writer.Connection().WriteConnection(
        reinterpret_cast<const uint8_t*>(data.data() + written), static_cast<int32_t>(Count));
    FUZZ_CHECK(stored >= 0 && static_cast<std::size_t>(stored) <= Count);
    written += static_cast<std::size_t>(stored);
    return stored;
  };
  for (unsigned char step : schedule) {
    const unsigned amount = step / 2;
    if (step % 2 == 0) {
      write(1 + amount % 64);
    } else {
      writer.Socket().SendRoom += amount % 32;
      writer.Connection().PendingOutput();
    }
  }
  // With a socket that takes everything, every second write at most finds
  // the send ring still full from before.
  writer.Socket().SendRoom = Unlimited;
  int empty = 0;
  while (written < data.size()) {
    if (write(data.size() - written) > 0)
      empty = 0;
    else
      FUZZ_CHECK(++empty < 2);
  }
  writer.Connection().PendingOutput();
  return writer.Socket().Sent;
}

void CheckRoundTrip(TWsDeviceSocket& device, TSettings settings, const std::string& data,
                    const std::string& schedule) {
  settings.Telnet = true;
  // The last byte decides whether a CR before it needs its NUL, so one more
  // byte is written to let the last CR of the data reach the wire whole.
  const std::string written = data + "x";
  const std::string wire = Send(device, settings, written, schedule);
  CheckEscaped(wire, settings.Binary);
  TEnd reader(device, settings);
  Receive(reader, wire, schedule);
  FUZZ_CHECK(reader.Delivered == written);
  FUZZ_CHECK(reader.Socket().Sent.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartCommErrors();
  fuzzsock::RegisterFakeLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  TSettings settings;
  settings.RingSize = input.ConsumeIntegralInRange<uint32_t>(0, 64);
  settings.OutSize = input.ConsumeIntegralInRange<uint32_t>(1, 64);
  settings.Binary = input.ConsumeBool();
  settings.Telnet = input.ConsumeBool();
  const std::string schedule = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 64));
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  // The connections' socket component, as DeviceSocket is in the program.
  TWsDeviceSocket device(nullptr);
  CheckDecoding(device, settings, bytes, schedule);
  CheckRoundTrip(device, settings, bytes, schedule);
  return 0;
}
