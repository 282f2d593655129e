// Start and end conditions, wildcards, escapes, case and IncludeStrings:
// each case feeds bytes to one packet and compares what it delivered.

#include "tests/support/packet/PacketFixture.h"

namespace {

struct ConditionCase {
  const char* Name;
  TPacketConditions Conditions;
  bool IgnoreCase;
  bool IncludeStrings;
  std::string Input;
  std::vector<std::string> Expected;
};

const ConditionCase Cases[] = {
    // The start string alone ends the packet; what follows is scanned at once.
    {"StartStringAmongOtherBytes", {scString, "AT", {}, "", 0}, true, true, "xxATyAT", {"AT", "AT"}},
    {"PartialStartMatchOverlapsTheReal", {scString, "AAB", {}, "", 0}, true, true, "AAAB", {"AAB"}},
    {"CaseIgnored", {scString, "ok", {}, "", 0}, true, true, "okOkOK", {"ok", "Ok", "OK"}},
    {"CaseCompared", {scString, "ok", {}, "", 0}, false, true, "OKoKok", {"ok"}},
    {"WildcardMatchesAnyByte", {scString, "A?C", {}, "", 0}, true, true, "ABCA-C", {"ABC", "A-C"}},
    {"EscapedQuestionMarkIsLiteral", {scString, "A\\?C", {}, "", 0}, true, true, "ABCA?C", {"A?C"}},
    {"EscapedBackslashIsOneBackslash", {scString, "A\\\\C", {}, "", 0}, true, true, "A\\\\CA\\C", {"A\\C"}},
    {"StringsLeftOut", {scString, "+", {ecString}, "\r\n", 0}, true, false, "+abc\r\n", {"abc"}},
    {"StringsIncluded", {scString, "+", {ecString}, "\r\n", 0}, true, true, "x+abc\r\n", {"+abc\r\n"}},
    {"WildcardInEndString", {scString, "<", {ecString}, "?>", 0}, true, true, "<ab>", {"<ab>"}},
    {"SizeCountsTheStartString", {scString, "S", {ecPacketSize}, "", 5}, true, true, "Sabcdef", {"Sabcd"}},
    {"SizeWithoutTheStartString", {scString, "S", {ecPacketSize}, "", 5}, true, false, "Sabcdef", {"abcd"}},
    {"SizeOfJustTheStartString", {scString, "AT", {ecPacketSize}, "", 2}, true, true, "xATy", {"AT"}},
    {"AnyDataBySize", {scAnyData, "", {ecPacketSize}, "", 3}, true, true, "abcdefg", {"abc", "def"}},
    {"SizeOrEndStringWhicheverFirst", {scAnyData, "", {ecString, ecPacketSize}, ";", 4}, true, true,
     "ab;cdefgh;", {"ab;", "cdef", "gh;"}},
};

void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.Name; }

class ConditionsTest : public PacketTest, public ::testing::WithParamInterface<ConditionCase> {};

}  // namespace

TEST_P(ConditionsTest, DeliversExpectedPackets) {
  const ConditionCase& c = GetParam();
  Port->SetOpen(true);
  TRecordedPacket& r = NewPacket(c.Conditions);
  r.Packet->SetIgnoreCase(c.IgnoreCase);
  r.Packet->SetIncludeStrings(c.IncludeStrings);
  r.Packet->SetTimeOut(0);
  r.Packet->SetEnabled(true);

  Port->Feed(c.Input);
  EXPECT_EQ(r.Lines, c.Expected);
  EXPECT_EQ(r.Blocks, c.Expected);

  // Fed one byte at a time, the packets are the same (disabling the packet
  // first drops what is left of the first feed).
  r.Packet->SetEnabled(false);
  r.Packet->SetEnabled(true);
  r.Lines.clear();
  r.Blocks.clear();
  for (char b : c.Input) Port->Feed(std::string(1, b));
  EXPECT_EQ(r.Lines, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Packets, ConditionsTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });
