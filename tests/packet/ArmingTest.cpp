// Arming checks, Enabled across the port's life, disarming, time-outs.

#include "errors/CommErrors.h"
#include "platform/win/Kernel.h"
#include "tests/support/packet/PacketFixture.h"

namespace {

// One arming failure: the conditions handed to NewPacket and the error code that SetEnabled(true)
// must throw for them on an open port.
struct ArmingCase {
  const char* Name;
  TPacketConditions Conditions;
  int32_t Code;
};

// Each case's conditions fail arming with the listed code. NegativeSize gets the same code as
// ZeroSize, so any size not above zero counts as zero; in SizeBelowStartString a size of 1 is
// smaller than the two bytes of "AT".
const ArmingCase ArmingCases[] = {
    {"EmptyStartString", {scString, "", {ecString}, "\r\n", 0}, ecStartStringEmpty},
    {"SizeBelowStartString", {scString, "AT", {ecPacketSize}, "", 1}, ecPacketTooSmall},
    {"AnyDataWithoutEnd", {scAnyData, "", {}, "", 0}, ecNoEndCharCount},
    {"EmptyEndString", {scString, "A", {ecString}, "", 0}, ecEmptyEndString},
    // A lone trailing backslash is dropped, which leaves nothing to match.
    {"StartStringOfALoneBackslash", {scString, "\\", {}, "", 0}, ecStartStringEmpty},
    {"EndStringOfALoneBackslash", {scAnyData, "", {ecString, ecPacketSize}, "\\", 8}, ecEmptyEndString},
    {"ZeroSize", {scAnyData, "", {ecPacketSize}, "", 0}, ecZeroSizePacket},
    {"NegativeSize", {scAnyData, "", {ecPacketSize}, "", -4}, ecZeroSizePacket},
};

// Lets gtest name a failing case by its Name instead of printing the struct's bytes.
void PrintTo(const ArmingCase& c, std::ostream* os) { *os << c.Name; }

class ArmingErrorTest : public PacketTest, public ::testing::WithParamInterface<ArmingCase> {};

}  // namespace

TEST_P(ArmingErrorTest, FailedArmingLeavesThePacketDisabled) {
  const ArmingCase& c = GetParam();
  // The port is opened first so that SetEnabled arms at once; on a closed port the flag is only
  // stored and no check would run here.
  Port->SetOpen(true);
  TRecordedPacket& r = NewPacket(c.Conditions);
  try {
    // Expected to throw EInvalidProperty; if it returns, the next line records the failure, and
    // any other exception type fails the test.
    r.Packet->SetEnabled(true);
    ADD_FAILURE() << "arming did not fail";
  } catch (const EInvalidProperty& e) {
    EXPECT_EQ(e.ErrorCode, c.Code);
    EXPECT_EQ(e.Message(), ErrorCodeText(c.Code));
  }
  // A failed arming must leave the flag false as well as throwing.
  EXPECT_FALSE(r.Packet->Enabled());
  // A line that several cases' strings could match checks that the failed packet really delivers
  // nothing, not only that its flag reads false.
  Port->Feed("AT+abc\r\n");
  EXPECT_TRUE(r.Lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Packets, ArmingErrorTest, ::testing::ValuesIn(ArmingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PacketTest, EnabledSurvivesClosingAndReopeningThePort) {
  TRecordedPacket& r = NewReplyPacket();
  // With no open port nothing is checked or armed, so the manager stays detached until the open on
  // the next step.
  r.Packet->SetEnabled(true);  // stored while closed
  EXPECT_TRUE(r.Packet->Enabled());
  EXPECT_FALSE(Manager()->Attached());

  Port->SetOpen(true);
  EXPECT_TRUE(Manager()->Attached());
  Port->Feed("220 one\r\n");
  EXPECT_EQ(r.Lines, std::vector<std::string>{"220 one\r\n"});

  // A partial line is left in the buffer before closing; if closing kept it, the next delivery
  // would begin "half a li220 two".
  Port->Feed("half a li");
  Port->SetOpen(false);
  EXPECT_TRUE(r.Packet->Enabled());
  EXPECT_FALSE(Manager()->Attached());
  EXPECT_EQ(Manager()->DataLength(), 0);  // a closed port keeps no bytes

  Port->SetOpen(true);
  Port->Feed("220 two\r\n");
  EXPECT_EQ(r.Lines, (std::vector<std::string>{"220 one\r\n", "220 two\r\n"}));
}

TEST_F(PacketTest, EnablingWhileLoadingArmsWhenLoadingEnds) {
  Port->SetOpen(true);
  TRecordedPacket& r = NewReplyPacket();
  // While loading, SetEnabled only records the wish: "early" is fed after it but is never matched,
  // and EndLoading does the arming.
  r.Packet->BeginLoading();
  r.Packet->SetEnabled(true);
  Port->Feed("early\r\n");
  EXPECT_TRUE(r.Lines.empty());
  r.Packet->EndLoading();
  Port->Feed("220 late\r\n");
  EXPECT_EQ(r.Lines, std::vector<std::string>{"220 late\r\n"});
}

TEST_F(PacketTest, SettingsThatNoLongerArmAtOpeningFailTheOpen) {
  // NewPacket() without conditions has an empty start string, so SetEnabled on the closed port
  // stores a flag that cannot arm.
  TRecordedPacket& r = NewPacket();
  r.Packet->SetEnabled(true);  // stored; the empty start string is found at opening
  try {
    Port->SetOpen(true);
    ADD_FAILURE() << "opened";
  } catch (const EInvalidProperty& e) {
    EXPECT_EQ(e.ErrorCode, ecStartStringEmpty);
  }
  // The failed open throws to the caller and shows nothing, and the port, its state and the
  // manager stay closed and detached.
  EXPECT_TRUE(Shown.empty());
  EXPECT_EQ(Port->PortState(), psClosed);
  EXPECT_FALSE(Port->Open());
  EXPECT_FALSE(Manager()->Attached());

  // Mended settings arm at the next open.
  r.Packet->SetStartString("2");
  // With the string end condition the packet runs from "2" up to "\r\n", so the whole reply line
  // is delivered rather than just "2".
  r.Packet->SetEndCond({ecString});
  r.Packet->SetEndString("\r\n");
  Port->SetOpen(true);
  Port->Feed("220 ok\r\n");
  EXPECT_EQ(r.Lines, std::vector<std::string>{"220 ok\r\n"});
}

// Moving a packet to a port only changes the manager it belongs to; it is
// armed when that port opens next (or its manager's event ends).
TEST_F(PacketTest, SettingComPortOnlyChangesTheManager) {
  Port->SetOpen(true);
  TRecordedPacket& r = NewReplyPacket();
  r.Packet->SetComPort(nullptr);
  r.Packet->SetEnabled(true);  // stored: no port
  TRecordedPacket& broken = NewPacket();
  broken.Packet->SetComPort(nullptr);
  broken.Packet->SetEnabled(true);  // an empty start string, found only when armed

  // Neither move throws, even for the broken packet, because moving a packet to a port does not
  // arm it.
  EXPECT_NO_THROW(r.Packet->SetComPort(Port.get()));
  EXPECT_NO_THROW(broken.Packet->SetComPort(Port.get()));
  EXPECT_EQ(Manager()->PacketCount(), 2);
  EXPECT_TRUE(r.Packet->Enabled());
  EXPECT_TRUE(broken.Packet->Enabled());
  Port->Feed("220 early\r\n");
  EXPECT_TRUE(r.Lines.empty()) << "not armed by the move";

  // Detached before the reopen; left on the port, it would make SetOpen(true) throw
  // ecStartStringEmpty, as in the test above.
  broken.Packet->SetComPort(nullptr);
  Port->SetOpen(false);
  Port->SetOpen(true);
  Port->Feed("220 late\r\n");
  EXPECT_EQ(r.Lines, std::vector<std::string>{"220 late\r\n"});
}

// A port added to the owner of a packet without a port becomes its port.
TEST_F(PacketTest, APortInsertedBesideAPacketWithoutOneBecomesItsPort) {
  vcl::TComponent owner(nullptr);
  // The packet is created first and has no port; the first TMemoryPort made with the same owner is
  // assigned to it, and the second one is not.
  auto* packet = new TDataPacket(&owner);
  auto* port = new TMemoryPort(&owner);
  EXPECT_EQ(packet->ComPort(), port);
  new TMemoryPort(&owner);
  EXPECT_EQ(packet->ComPort(), port) << "a packet with a port keeps it";
}

TEST_F(PacketTest, DisablingTheOnlyPacketDropsItsBytes) {
  Port->SetOpen(true);
  TRecordedPacket& r = NewReplyPacket();
  r.Packet->SetEnabled(true);
  Port->Feed("partial");
  // 7 is the length of "partial", kept while the packet waits for its line end.
  EXPECT_EQ(Manager()->DataLength(), 7);

  r.Packet->SetEnabled(false);
  EXPECT_EQ(Manager()->DataLength(), 0);

  // Bytes for nobody are still taken from the dispatcher, and dropped.
  Port->Feed("unwanted\r\n");
  // An input count of zero shows the bytes were taken from the dispatcher even with no armed
  // packet, so they do not pile up there.
  EXPECT_EQ(Port->Dispatcher()->InputCount(), 0u);
  EXPECT_EQ(Manager()->DataLength(), 0);

  r.Packet->SetEnabled(true);
  Port->Feed("next\r\n");
  EXPECT_EQ(r.Lines, std::vector<std::string>{"next\r\n"});
}

TEST_F(PacketTest, WaitingPacketKeepsOnlyAPartialStartMatch) {
  Port->SetOpen(true);
  TRecordedPacket& r = NewPacket();
  r.Packet->SetStartString("OK");
  r.Packet->SetEnabled(true);
  // "noise" holds no "O", so none of it can begin "OK" and nothing is kept; "xO" ends with a
  // possible start, so bytes are kept until "K" completes the match.
  Port->Feed("noise");
  EXPECT_EQ(Manager()->DataLength(), 0);
  Port->Feed("xO");
  EXPECT_GT(Manager()->DataLength(), 0);
  Port->Feed("K");
  EXPECT_EQ(r.Lines, std::vector<std::string>{"OK"});
}

TEST_F(PacketTest, TimeOutDisablesThePacketForGood) {
  Port->SetOpen(true);
  TRecordedPacket& r = NewPacket();
  r.Packet->SetStartString("<");
  r.Packet->SetEndString(">");
  r.Packet->SetEndCond({ecString});
  // 18 ticks of about 55 ms each make roughly one second; the loop services the port until the
  // time-out fires or 5 s pass.
  r.Packet->SetTimeOut(18);
  r.Packet->SetEnabled(true);

  const win::DWORD started = win::GetTickCount();
  Port->Feed("<never ends");
  while (r.Timeouts == 0 && win::GetTickCount() - started < 5000) {
    Port->Service();
    win::Sleep(10);
  }
  const win::DWORD elapsed = win::GetTickCount() - started;
  ASSERT_EQ(r.Timeouts, 1);
  EXPECT_GE(elapsed, 17u * 55u);  // 18 ticks, less the part of a tick already gone
  EXPECT_FALSE(r.Packet->Enabled());

  // After the time-out the packet stays disabled: a complete "<done>" is not delivered and
  // servicing again raises no second time-out.
  Port->Feed("<done>");
  EXPECT_TRUE(r.Lines.empty());
  Port->Service();
  EXPECT_EQ(r.Timeouts, 1);
}

TEST_F(PacketTest, PacketCompletedInTimeIsNotTimedOut) {
  Port->SetOpen(true);
  TRecordedPacket& r = NewPacket();
  r.Packet->SetStartString("<");
  r.Packet->SetEndString(">");
  r.Packet->SetEndCond({ecString});
  // A 2-tick time-out; "<a>" completes the packet within the same Feed, long before that.
  r.Packet->SetTimeOut(2);
  r.Packet->SetEnabled(true);
  Port->Feed("<a>");
  // A time-out left running would fire no later than a timer of its span
  // started now on the same dispatcher.
  const int32_t later = Port->Device()->AddTimer();
  bool laterFired = false;
  Port->SetOnTimerExpired([&](vcl::TObject*, uint16_t Handle) { laterFired |= Handle == later; });
  // Armed for the same 2 ticks as the packet's time-out, so by the time it fires a packet timer
  // still running would have fired too.
  ASSERT_EQ(Port->Device()->ArmTimer(static_cast<uint32_t>(later), 2, true), 0);
  const win::DWORD started = win::GetTickCount();
  while (!laterFired && win::GetTickCount() - started < 5000) {
    Port->Service();
    win::Sleep(10);
  }
  ASSERT_TRUE(laterFired);
  EXPECT_EQ(r.Timeouts, 0);
  EXPECT_TRUE(r.Packet->Enabled());
  EXPECT_EQ(r.Lines, std::vector<std::string>{"<a>"});
}
