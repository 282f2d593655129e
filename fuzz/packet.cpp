// The data packet matcher on a port over an in-memory device, with start
// and end conditions, strings and sizes taken from the input:
// - a delivered packet lies inside the bytes received so far, after the
//   previous packet;
// - with the strings included, it begins with the start string and ends at
//   the first complete end string after it, or after exactly PacketSize
//   bytes;
// - the packets are the same however the bytes are cut into arrivals.
//
// Input: start condition, end conditions, case, strings included, packet
// size, start and end strings, the sizes of the arrivals, then the bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>
#include <vector>

#include "errors/CommExceptions.h"
#include "errors/Startup.h"
#include "fuzz/Check.h"
#include "packet/DataPacket.h"
#include "platform/vcl/Application.h"
#include "port/DispatcherList.h"
#include "port/TickClock.h"
#include "tests/support/port/MemoryPort.h"

namespace {

struct TSettings {
  TPacketStartCond StartCond;
  TPacketEndSet EndCond;
  bool IgnoreCase;
  bool IncludeStrings;
  int32_t PacketSize;
  std::string StartString;
  std::string EndString;
};

// A start or end string as the packet compares it: each character, or any
// byte where the string has an unescaped question mark.
struct TPattern {
  std::string Chars;
  std::vector<bool> Any;

  TPattern(const std::string& Source, bool IgnoreCase) : ignoreCase_(IgnoreCase) {
    for (std::size_t i = 0; i < Source.size(); ++i) {
      const bool escaped = Source[i] == '\\';
      if (escaped && ++i == Source.size()) break;
      Chars += Fold(Source[i]);
      Any.push_back(!escaped && Source[i] == '?');
    }
  }
  std::size_t Size() const { return Chars.size(); }
  bool MatchesAt(const std::string& Bytes, std::size_t At) const {
    if (At + Size() > Bytes.size()) return false;
    for (std::size_t i = 0; i < Size(); ++i)
      if (!Any[i] && Fold(Bytes[At + i]) != Chars[i]) return false;
    return true;
  }

private:
  char Fold(char C) const { return ignoreCase_ && C >= 'a' && C <= 'z' ? char(C - 'a' + 'A') : C; }
  bool ignoreCase_;
};

// The end of the first complete end string in Block from From on.
std::optional<std::size_t> FirstEnd(const std::string& Block, std::size_t From, const TPattern& End) {
  for (std::size_t at = From; at + End.Size() <= Block.size(); ++at)
    if (End.MatchesAt(Block, at)) return at + End.Size();
  return std::nullopt;
}

void CheckShape(const TSettings& s, const std::string& block) {
  const TPattern start(s.StartString, s.IgnoreCase);
  const std::size_t from = s.StartCond == scString ? start.Size() : 0;
  if (s.StartCond == scString) FUZZ_CHECK(start.MatchesAt(block, 0));
  if (s.EndCond.Empty()) {
    FUZZ_CHECK(block.size() == start.Size());
    return;
  }
  const bool bySize = s.EndCond.Contains(ecPacketSize);
  if (bySize) FUZZ_CHECK(block.size() <= static_cast<std::size_t>(s.PacketSize));
  std::optional<std::size_t> end;
  if (s.EndCond.Contains(ecString)) end = FirstEnd(block, from, TPattern(s.EndString, s.IgnoreCase));
  if (end)
    FUZZ_CHECK(*end == block.size());
  else
    FUZZ_CHECK(bySize && block.size() == static_cast<std::size_t>(s.PacketSize));
}

// Feeds Stream to one packet cut by the settings, in arrivals of the given
// sizes (the rest at the end); returns what it delivered, or nothing when
// the settings do not arm.
std::optional<std::vector<std::string>> Cut(const TSettings& s, const std::string& stream,
                                             const std::string& arrivals) {
  TMemoryPort port(nullptr);
  port.SetOpen(true);
  TDataPacket packet(nullptr);
  std::vector<std::string> blocks, lines;
  std::size_t fed = 0;
  std::size_t floor = 0;  // where the previous packet ended, at the latest
  packet.OnPacket = [&](vcl::TObject*, const void* data, int32_t size) {
    FUZZ_CHECK(size >= 0);
    const std::string block(static_cast<const char*>(data), static_cast<std::size_t>(size));
    // Within what was received, after the packet before.
    const std::size_t at = stream.find(block, floor);
    FUZZ_CHECK(at != std::string::npos && at + block.size() <= fed);
    floor = at + block.size();
    if (s.IncludeStrings) CheckShape(s, block);
    blocks.push_back(block);
  };
  packet.OnStringPacket = [&](vcl::TObject*, const std::string& line) { lines.push_back(line); };
  packet.SetStartCond(s.StartCond);
  packet.SetEndCond(s.EndCond);
  packet.SetIgnoreCase(s.IgnoreCase);
  packet.SetIncludeStrings(s.IncludeStrings);
  packet.SetPacketSize(s.PacketSize);
  packet.SetStartString(s.StartString);
  packet.SetEndString(s.EndString);
  packet.SetTimeOut(0);
  packet.SetComPort(&port);
  try {
    packet.SetEnabled(true);
  } catch (const EInvalidProperty&) {
    FUZZ_CHECK(!packet.Enabled());
    return std::nullopt;
  }

  for (unsigned char size : arrivals) {
    const std::size_t n = std::min<std::size_t>(1 + size % 64, stream.size() - fed);
    fed += n;
    port.Feed(stream.substr(fed - n, n));
  }
  const std::size_t rest = fed;
  fed = stream.size();
  port.Feed(stream.substr(rest));
  // The device hands over at most a ring's worth per service.
  for (int pass = 0; !port.Device()->Input.empty(); ++pass) {
    FUZZ_CHECK(pass < 1000);
    port.Service();
  }
  FUZZ_CHECK(lines == blocks);
  return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartCommErrors();
  StartDispatcherList();
  StartTickClock();
  StartPacketManagerList();
  // An exception of a packet event would be shown; none is raised here.
  vcl::Application->OnException = [](vcl::TObject*, const std::exception&) { FUZZ_CHECK(false); };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  TSettings s;
  s.StartCond = input.ConsumeBool() ? scAnyData : scString;
  const uint8_t endBits = input.ConsumeIntegral<uint8_t>();
  if ((endBits & 1) && (endBits & 2)) s.EndCond = {ecString, ecPacketSize};
  else if (endBits & 1) s.EndCond = {ecString};
  else if (endBits & 2) s.EndCond = {ecPacketSize};
  s.IgnoreCase = input.ConsumeBool();
  s.IncludeStrings = input.ConsumeBool();
  s.PacketSize = input.ConsumeIntegralInRange<int32_t>(-1, 80);
  s.StartString = input.ConsumeRandomLengthString(8);
  s.EndString = input.ConsumeRandomLengthString(8);
  const std::string arrivals = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 32));
  const std::string stream = input.ConsumeRemainingBytesAsString();

  const auto cut = Cut(s, stream, arrivals);
  if (!cut) return 0;
  FUZZ_CHECK(Cut(s, stream, "") == cut);
  return 0;
}
