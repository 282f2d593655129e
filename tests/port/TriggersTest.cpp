// Triggers: handle numbering, timer, data and status triggers and their
// checks, saving and restoring them across a close.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "errors/ErrorCodes.h"
#include "platform/win/Kernel.h"
#include "port/Dispatcher.h"
#include "tests/support/port/DispatcherFixture.h"
#include "tests/support/port/MemoryDispatcher.h"

namespace kvn7test {
namespace {

// Low keeps only the low 16 bits of LParam; the defaulted == lets whole note lists be compared.
struct TNote {
  win::UINT Msg;
  win::WPARAM WParam;
  uint16_t Low;
  bool operator==(const TNote&) const = default;
};

struct TListener {
  std::vector<TNote> Notes;
  void Handle(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam) {
    Notes.push_back({Msg, WParam, static_cast<uint16_t>(LParam & 0xFFFF)});
  }
  TTriggerMethod Method() { return TTriggerMethod(this, &TListener::Handle); }
};

class TriggersTest : public DispatcherTest {
protected:
  // A failed open aborts the test before the listener is added.
  void SetUp() override {
    ASSERT_EQ(D.Open(), 0);
    D.AddMethodHandler(L.Method());
  }
  // Feeds the bytes and runs one service pass, so every trigger check happens on the test thread
  // before Arrive returns.
  void Arrive(const std::string& Bytes) {
    D.Receive(Bytes);
    D.ServicePass();
  }
  TMemoryDispatcher D;
  TListener L;
};

// Timer handles go up in steps of 8: the first 4095 reach 4095 × 8 = 32760; after 80 and 40 are
// freed the smallest, 40, comes back first, then 80 as a status handle with its kind added, and
// then 32768 once no freed handle remains.
TEST_F(TriggersTest, HandlesRunInSequenceThenTakeTheSmallestFreeOne) {
  EXPECT_EQ(D.AddTimer(), 8);
  EXPECT_EQ(D.AddTimer(), 16);
  int32_t last = 0;
  for (int i = 3; i < 4096; ++i) last = D.AddTimer();
  EXPECT_EQ(last, 32760);
  EXPECT_EQ(D.RemoveTriggerHandle(80), 0);
  EXPECT_EQ(D.RemoveTriggerHandle(40), 0);

  EXPECT_EQ(D.AddTimer(), 40) << "the 4096th handle";
  EXPECT_EQ(D.AddStatusTrigger(skOutSent), 80 + skOutSent);
  EXPECT_EQ(D.AddTimer(), 32768);
}

// Handle 0, an unused handle (timer + 8) and a status handle passed to ArmTimer all return
// ecBadTriggerHandle and leave both lists unchanged.
TEST_F(TriggersTest, BadHandlesChangeNothing) {
  const int32_t timer = D.AddTimer();
  const int32_t status = D.AddStatusTrigger(skLine);
  D.SetAvailLength(5);
  EXPECT_EQ(D.RemoveTriggerHandle(0), ecBadTriggerHandle);
  EXPECT_EQ(D.RemoveTriggerHandle(timer + 8), ecBadTriggerHandle);
  EXPECT_EQ(D.ArmTimer(status, 5, true), ecBadTriggerHandle);
  EXPECT_EQ(D.ArmTimer(timer + 8, 5, true), ecBadTriggerHandle);
  EXPECT_EQ(Triggers(D).Timers.size(), 1u);
  EXPECT_EQ(Triggers(D).Statuses.size(), 1u);

  // The avail trigger has its own fixed handle, and removing it sets AvailLength back to 0.
  EXPECT_EQ(D.RemoveTriggerHandle(AvailTriggerHandle), 0);
  EXPECT_EQ(Triggers(D).AvailLength, 0);
  EXPECT_EQ(D.RemoveTriggerHandle(status), 0);
  EXPECT_TRUE(Triggers(D).Statuses.empty());
}

// Arming 5, disarming with 0 and re-arming with 0 leaves a span of 5 ticks, both in Ticks and in
// the timer's expiry.
TEST_F(TriggersTest, TimerArmedWithZeroTicksReusesItsLastSpan) {
  const auto handle = static_cast<uint32_t>(D.AddTimer());
  ASSERT_EQ(D.ArmTimer(handle, 5, true), 0);
  ASSERT_EQ(D.ArmTimer(handle, 0, false), 0);
  ASSERT_EQ(D.ArmTimer(handle, 0, true), 0);
  const TTimerTrigger timer = Triggers(D).Timers[0];
  EXPECT_TRUE(timer.Active);
  EXPECT_EQ(timer.Ticks, 5);
  EXPECT_EQ(timer.Timer.ExpireTicks - timer.Timer.StartTicks, 5);
}

TEST_F(TriggersTest, TimerFiresOnceAndNotBeforeItsTime) {
  const auto handle = static_cast<uint32_t>(D.AddTimer());
  // The clock is read before arming, so the measured wait can only overstate the time since the
  // timer was armed.
  const uint32_t armedAt = ClockMs();
  ASSERT_EQ(D.ArmTimer(handle, 18, true), 0);
  // A check made right after arming reports nothing.
  EXPECT_FALSE(D.CheckTimerTriggers());

  uint32_t firedAt = 0;
  while (ClockMs() - armedAt < 3000) {
    if (D.CheckTimerTriggers()) {
      firedAt = ClockMs();
      break;
    }
    win::Sleep(5);
  }
  ASSERT_NE(firedAt, 0u) << "the timer did not fire within 3 s";
  EXPECT_GE(firedAt - armedAt, 18 * MsPerTick);
  // A single note: a timer that has fired does not fire again on the later checks.
  EXPECT_EQ(L.Notes, (std::vector<TNote>{{WM_TRIGGER_TIMER, handle, 0}}));

  // A timer armed now for two ticks fires after the first would have fired
  // again; the checks until then notify it alone.
  const auto later = static_cast<uint32_t>(D.AddTimer());
  ASSERT_EQ(D.ArmTimer(later, 2, true), 0);
  const uint32_t laterArmedAt = ClockMs();
  while (!D.CheckTimerTriggers() && ClockMs() - laterArmedAt < 3000) win::Sleep(5);
  // The first timer would have been due again long before the 2-tick one fires; only the second
  // appears.
  EXPECT_EQ(L.Notes, (std::vector<TNote>{{WM_TRIGGER_TIMER, handle, 0}, {WM_TRIGGER_TIMER, later, 0}}));
}

// The second X restarts the match instead of ending it, so X X Y still matches; Low carries the
// pattern length, 2.
TEST_F(TriggersTest, DataTriggerRestartsOnARepeatedFirstCharacter) {
  const auto handle = static_cast<uint32_t>(D.AddDataTrigger("XY", false));
  Arrive("X");
  Arrive("X");
  EXPECT_TRUE(L.Notes.empty());
  Arrive("Y");
  EXPECT_EQ(L.Notes, (std::vector<TNote>{{WM_TRIGGER_DATA, handle, 2}}));
}

// With the flag set, "end" matches "END"; the 3 bytes in front are offered as an avail note
// (WParam 3) before the data note.
TEST_F(TriggersTest, BytesInFrontOfAMatchAreOfferedBeforeTheMatch) {
  D.SetAvailLength(1);
  const auto handle = static_cast<uint32_t>(D.AddDataTrigger("end", true));
  Arrive("abcEND");
  ASSERT_GE(L.Notes.size(), 2u);
  EXPECT_EQ(L.Notes[0], (TNote{WM_TRIGGER_AVAIL, 3, 0}));
  EXPECT_EQ(L.Notes[1], (TNote{WM_TRIGGER_DATA, handle, 3}));
}

TEST(MatchDataCharTest, ReportsTheByteThatCompletesTheString) {
  struct TCase {
    const char* Pattern;
    const char* Input;
    int MatchAt;  // index of the completing byte, -1 for none
  };
  const TCase cases[] = {
      {"XY", "XXY", 2},       {"XY", "XZY", -1},    {"ABC", "ABABC", 4},
      {"AAB", "AAAB", 3},     {"\r\n", "220 ok\r\n", 7}, {"A", "xxA", 2},
  };
  for (const auto& c : cases) {
    TDataTrigger trigger;
    trigger.Length = static_cast<uint32_t>(std::strlen(c.Pattern));
    std::memcpy(trigger.Chars.data(), c.Pattern, trigger.Length);
    int matchAt = -1;
    for (int i = 0; c.Input[i]; ++i) {
      // Only the first completing byte counts: "ABABC" completes at 4 and "AAAB" at 3, so a
      // partial match that fails keeps the suffix that still fits.
      if (MatchDataChar(trigger, static_cast<uint8_t>(c.Input[i])) && matchAt < 0) matchAt = i;
    }
    EXPECT_EQ(matchAt, c.MatchAt) << c.Pattern << " in " << c.Input;
  }
}

TEST_F(TriggersTest, StatusTriggersFireOnceWhenTheirConditionHolds) {
  const auto sent = static_cast<uint32_t>(D.AddStatusTrigger(skOutSent));
  const auto line = static_cast<uint32_t>(D.AddStatusTrigger(skLine));
  const auto carrier = static_cast<uint32_t>(D.AddStatusTrigger(skModem));
  ASSERT_EQ(D.SetStatusTrigger(sent, 0, true), 0);
  ASSERT_EQ(D.SetStatusTrigger(line, leFraming, true), 0);
  ASSERT_EQ(D.SetStatusTrigger(carrier, msDCD, true), 0);
  // No condition holds yet, so a pass fires nothing.
  D.ServicePass();
  EXPECT_TRUE(L.Notes.empty());

  D.SendBlock("x", 1);
  D.ErrorWord = leFraming;
  D.RefreshLineStatus();
  D.SetModemLines(msDCD, true);
  D.ServicePass();
  // Each trigger fires once, in the order they were added.
  EXPECT_EQ(L.Notes, (std::vector<TNote>{{WM_TRIGGER_STATUS, sent, 0},
                                         {WM_TRIGGER_STATUS, line, 0},
                                         {WM_TRIGGER_STATUS, carrier, 0}}));
  // The kind can be read back from the handle alone, as its low bits, which the 80 + skOutSent
  // handle above also shows.
  EXPECT_EQ(TBaseDispatcher::StatusKindOfHandle(line), static_cast<uint32_t>(skLine));

  D.SendBlock("y", 1);
  D.ServicePass();
  // The second send finds the sent trigger disarmed, so no note is added.
  EXPECT_EQ(L.Notes.size(), 3u) << "a fired trigger stays disarmed until set again";
}

TEST_F(TriggersTest, OutputLevelTriggersReportTheLevelFound) {
  const auto freeSpace = static_cast<uint32_t>(D.AddStatusTrigger(skOutFree));
  D.Unsent = 1000;  // 3096 of 4096 free
  // With 1000 unsent, 3096 of 4096 bytes are free, below the 4000 asked for; at 10 unsent, 4086
  // are free and that level is passed in Low.
  ASSERT_EQ(D.SetStatusTrigger(freeSpace, 4000, true), 0);
  D.ServicePass();
  EXPECT_TRUE(L.Notes.empty());
  D.Unsent = 10;
  D.ServicePass();
  EXPECT_EQ(L.Notes, (std::vector<TNote>{{WM_TRIGGER_STATUS, freeSpace, 4086}}));
}

TEST(SavedTriggersTest, TriggersSurviveACloseAndNewHandlesAvoidThem) {
  TDispatcherPieces pieces;
  SavedTriggerSet saved;
  uint32_t timer, data;
  {
    TMemoryDispatcher first;
    ASSERT_EQ(first.Open(), 0);
    first.SetAvailLength(1);
    first.AddTimer();
    timer = static_cast<uint32_t>(first.AddTimer());
    ASSERT_EQ(first.ArmTimer(timer, 100, true), 0);
    data = static_cast<uint32_t>(first.AddDataTrigger("OK", false));
    // Saved before ShutDevice, so the set holds both timers, the armed one with 100 ticks, the
    // data trigger and the avail length 1.
    first.SaveTriggers(saved);
    first.ShutDevice();
  }
  TMemoryDispatcher second;
  ASSERT_EQ(second.Open(), 0);
  second.RestoreTriggers(saved);
  const SavedTriggerSet restored = Triggers(second);
  EXPECT_EQ(restored.AvailLength, 1);
  ASSERT_EQ(restored.Timers.size(), 2u);
  EXPECT_EQ(restored.Timers[1].Handle, timer);
  EXPECT_TRUE(restored.Timers[1].Active);
  EXPECT_EQ(restored.Timers[1].Ticks, 100);
  ASSERT_EQ(restored.Data.size(), 1u);
  EXPECT_EQ(restored.Data[0].Handle, data);

  // A new handle avoids every restored one, even handle 8 of the first, unarmed timer.
  const int32_t fresh = second.AddTimer();
  EXPECT_NE(fresh, 8);
  EXPECT_NE(static_cast<uint32_t>(fresh), timer);
  EXPECT_NE(static_cast<uint32_t>(fresh), data);
  // The restored handle is accepted as a live timer of the second dispatcher.
  EXPECT_EQ(second.ArmTimer(timer, 0, false), 0);

  // Freeing clears the Saved flag and empties the lists.
  TBaseDispatcher::FreeSavedTriggers(saved);
  EXPECT_FALSE(saved.Saved);
  EXPECT_TRUE(saved.Timers.empty());
}

}  // namespace
}  // namespace kvn7test
