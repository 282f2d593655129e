// The dispatch log and the trace: their rings, the files they write (against
// golden files written from the format rules), and recording through the
// dispatcher.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "errors/ErrorCodes.h"
#include "platform/win/Files.h"
#include "port/Dispatcher.h"
#include "port/LogFormat.h"
#include "tests/support/TempFolder.h"
#include "tests/support/port/DispatcherFixture.h"
#include "tests/support/port/MemoryDispatcher.h"

namespace kvn7test {
namespace {

// The EXPECT catches a missing golden file, because reading a stream that failed to open gives
// empty text. Only the first occurrence of each mark is replaced.
std::string Golden(const std::string& Name) {
  std::ifstream file(std::string(KVN7_SOURCE_DIR) + "/tests/support/port/golden/" + Name,
                     std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  std::string text = content.str();
  EXPECT_FALSE(text.empty()) << Name;
  // The header names the compiler and the system the log was written on.
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@COMPILER@", CompilerText()},
                                    {"@OS@", OperatingSystemText()}}) {
    if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
  }
  return text;
}

// Each byte becomes one trace entry of the same kind, so a trace of N entries holds the last N
// bytes.
void RecordText(TDispatchTrace& Trace, uint8_t Kind, const std::string& Bytes) {
  for (char c : Bytes) Trace.Record(Kind, static_cast<uint8_t>(c));
}

class DispatchLogFileTest : public ::testing::Test {
protected:
  TDispatcherPieces Pieces;
  TempFolder Folder{"kvn7disp"};
};

// With append off, the last two flags choose the format: false,true matches TraceHex, false,false
// TraceText and true,true TraceAllHex.
TEST_F(DispatchLogFileTest, TraceFilesMatchTheGoldenFiles) {
  {
    // 16 + 91 + 1 = 108 bytes are recorded, well under the 200 entries, so this trace does not
    // wrap.
    TDispatchTrace trace(200);
    RecordText(trace, TraceTransmit, "USER anonymous\r\n");
    RecordText(trace, TraceReceive, std::string(90, 'x') + "\x7F");
    RecordText(trace, TraceTransmit, "Q");
    ASSERT_EQ(trace.WriteFile(Folder.File("hex.trc"), false, false, true), 0);
    EXPECT_EQ(Folder.Read("hex.trc"), Golden("TraceHex.trc"));
  }
  {
    TDispatchTrace trace(100);
    RecordText(trace, TraceTransmit, "a b");
    RecordText(trace, TraceReceive, "\x7F\x05");
    RecordText(trace, TraceTransmit, "\r");
    RecordText(trace, TraceReceive, "ok");
    ASSERT_EQ(trace.WriteFile(Folder.File("text.trc"), false, false, false), 0);
    EXPECT_EQ(Folder.Read("text.trc"), Golden("TraceText.trc"));
  }
  {
    TDispatchTrace trace(100);
    RecordText(trace, TraceTransmit, "A ");
    RecordText(trace, TraceReceive, std::string(20, 'z'));
    ASSERT_EQ(trace.WriteFile(Folder.File("allhex.trc"), false, true, true), 0);
    EXPECT_EQ(Folder.Read("allhex.trc"), Golden("TraceAllHex.trc"));
  }
}

TEST_F(DispatchLogFileTest, LogFilesMatchTheGoldenFiles) {
  {
    // The second argument bounds the data of one entry: 11 bytes are refused under a limit of 10,
    // so the 40-byte entry below needs a limit above 40.
    TDispatchLog log(10000, 100);
    const uint8_t status5 = 5, status2 = 2, modem = 0x90;
    const std::string zeros(10, '\0');
    // Times such as 1234 and 12345678 are the same values that LogTimeText formats in
    // TimeAndSystemTexts.
    ASSERT_TRUE(log.Add(1, 2, 1234, 6, "USER\r\n", 6));
    ASSERT_TRUE(log.Add(2, 6, 12345678, 0x10, nullptr, 0));
    ASSERT_TRUE(log.Add(10, 22, 55, 24, nullptr, 0));
    ASSERT_TRUE(log.Add(10, 28, 56, 99, nullptr, 0));
    ASSERT_TRUE(log.Add(1, 4, 100, 0x90, &modem, 1));
    ASSERT_TRUE(log.Add(6, 15, 200, 0x15, &status5, 1));
    ASSERT_TRUE(log.Add(5, 15, 300, 0x1A, &status2, 1));
    ASSERT_TRUE(log.Add(18, 242, 400, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", 40));
    ASSERT_TRUE(log.Add(1, 1, 500, 10, zeros.data(), 10));
    ASSERT_TRUE(log.Add(19, 0, 600, -1, "a b", 3));
    bool opened = false;
    // Writing the file drains the log, so it is empty afterwards; opened reports whether the file
    // was opened.
    ASSERT_EQ(log.WriteFile(Folder.File("hex.log"), false, false, true, opened), 0);
    EXPECT_TRUE(opened);
    EXPECT_EQ(Folder.Read("hex.log"), Golden("LogHex.log"));
    EXPECT_TRUE(log.Empty());
  }
  {
    TDispatchLog log(1000, 10);
    ASSERT_TRUE(log.Add(1, 1, 0, 2, "Hi", 2));
    ASSERT_TRUE(log.Add(19, 0, 1, 0, "Hi\x01", 3));
    bool opened = false;
    ASSERT_EQ(log.WriteFile(Folder.File("allhex.log"), false, true, true, opened), 0);
    EXPECT_EQ(Folder.Read("allhex.log"), Golden("LogAllHex.log"));
  }
}

// The milliseconds are split into seconds, padded to four digits, and three digits of
// milliseconds: 1234 gives "0001.234", and wider seconds, up to the largest uint32, simply grow.
TEST(LogFormatTest, TimeAndSystemTexts) {
  const std::pair<uint32_t, const char*> times[] = {
      {0, "0000.000"}, {1234, "0001.234"}, {12345678, "12345.678"}, {4294967295u, "4294967.295"}};
  for (const auto& [ms, text] : times) EXPECT_EQ(LogTimeText(ms), text);

  win::OSVERSIONINFOA info{};
  info.dwPlatformId = win::VER_PLATFORM_WIN32_NT;
  info.dwMajorVersion = 5;
  info.dwMinorVersion = 1;
  std::strcpy(info.szCSDVersion, "S");
  EXPECT_EQ(OperatingSystemText(info), "Windows NT 5.1 S");
  // The last byte of the CSD text stays zero from the value-initialisation, so the text ends
  // there, and the result is cut to 80 characters.
  std::memset(info.szCSDVersion, 'z', sizeof info.szCSDVersion - 1);
  EXPECT_EQ(OperatingSystemText(info).size(), 80u);
}

// Each entry takes 84 data bytes plus 16 of header, or 100 bytes, so a 10000-byte log keeps
// exactly 100 of them. Of the 150 added, the oldest 50 are dropped whole, which leaves 50 to 149.
TEST(DispatchLogRingTest, OldestEntriesAreDroppedWhole) {
  TDispatchLog log(10000, 100);
  const std::string data(84, 'd');
  for (int32_t i = 0; i < 150; ++i) ASSERT_TRUE(log.Add(19, 0, 0, i, data.data(), 84));
  TLogEntryHeader header;
  const uint8_t* bytes;
  std::vector<int32_t> kept;
  while (log.TakeEntry(header, bytes)) {
    ASSERT_EQ(header.Length, 84u);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes), 84), data);
    kept.push_back(header.Value);
  }
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front(), 50);
  EXPECT_EQ(kept.back(), 149);
}

TEST(DispatchLogRingTest, EntriesThatCannotBeStoredWholeAreRefused) {
  TDispatchLog log(100, 90);
  ASSERT_TRUE(log.Add(19, 0, 0, 1, "abc", 3));
  // 85 + 16 = 101 bytes exceed the 100 that the log can hold.
  EXPECT_FALSE(log.Add(19, 0, 0, 2, std::string(85, 'x').data(), 85)) << "larger than the log";
  EXPECT_FALSE(TDispatchLog(1000, 10).Add(19, 0, 0, 3, std::string(11, 'x').data(), 11))
      << "data longer than the scratch buffer";

  TLogEntryHeader header;
  const uint8_t* bytes;
  ASSERT_TRUE(log.TakeEntry(header, bytes)) << "a refused entry leaves the others";
  EXPECT_EQ(header.Value, 1);
  EXPECT_FALSE(log.TakeEntry(header, bytes));

  // An entry exactly as large as the log fills it, dropping every older one.
  ASSERT_TRUE(log.Add(19, 0, 0, 4, "abc", 3));
  // 84 + 16 = 100 bytes fill the log exactly, so the earlier 3-byte entry must go.
  ASSERT_TRUE(log.Add(19, 0, 0, 5, std::string(84, 'y').data(), 84));
  ASSERT_TRUE(log.TakeEntry(header, bytes));
  EXPECT_EQ(header.Value, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), header.Length), std::string(84, 'y'));
  EXPECT_FALSE(log.TakeEntry(header, bytes));
}

TEST(DispatchTraceRingTest, WrappedTraceWritesTheLatestEntriesOldestFirst) {
  TempFolder folder("kvn7disp");
  // Six bytes go into five entries, so "a" is dropped, and the rest is written oldest first under
  // a single "Receive: " heading.
  TDispatchTrace trace(5);
  RecordText(trace, TraceReceive, "abcdef");
  ASSERT_EQ(trace.WriteFile(folder.File("wrapped.trc"), false, false, true), 0);
  EXPECT_EQ(folder.Read("wrapped.trc"), "Receive: \r\nbcdef");
}

// Whether a trace is held: only a dispatcher without one refuses to start a
// trace over the limit (one that holds a trace just empties it).
bool TraceHeld(TBaseDispatcher& D) { return D.StartTrace(MaxTraceEntries + 1) != ecBadArgument; }

// Whether a log is held: only then does resuming it record again.
bool LogHeld(TBaseDispatcher& D) {
  // This resumes a held log as a side effect, so the caller finds it active afterwards.
  D.ResumeLog();
  return D.LogActive();
}

class DispatcherRecordingTest : public DispatcherTest {
protected:
  // These sizes go to Open in the same order that TTestPort passes its input and output buffer
  // sizes.
  void SetUp() override { ASSERT_EQ(D.Open(100, 200), 0); }
  TMemoryDispatcher D;
  TempFolder Folder{"kvn7disp"};
};

TEST_F(DispatcherRecordingTest, EmptyRecordingsLeaveTheFileUntouched) {
  // Writing an empty trace leaves the existing file as it was and discards the trace.
  const std::string existing = Folder.Write("COMM.TRC", "earlier");
  ASSERT_EQ(D.StartTrace(10), 0);
  EXPECT_EQ(D.WriteTraceFile(existing, false, false, true), 0);
  EXPECT_EQ(Folder.Read("COMM.TRC"), "earlier");
  EXPECT_FALSE(TraceHeld(D));

  // An empty log creates no file and is not held afterwards.
  D.StartLog(1000);
  EXPECT_EQ(D.WriteLogFile(Folder.File("COMM.LOG"), false, false, true), 0);
  EXPECT_FALSE(win::FileExists(Folder.File("COMM.LOG")));
  EXPECT_FALSE(LogHeld(D));

  // A trace of 0 entries and a log of 0 bytes hold nothing.
  ASSERT_EQ(D.StartTrace(0), 0);
  D.StartLog(0);
  D.SendBlock("abc", 3);
  EXPECT_EQ(D.WriteTraceFile(Folder.File("zero.trc"), false, false, true), 0);
  EXPECT_EQ(D.WriteLogFile(Folder.File("zero.log"), false, false, true), 0);
  EXPECT_FALSE(win::FileExists(Folder.File("zero.trc")));
  EXPECT_FALSE(win::FileExists(Folder.File("zero.log")));
}

TEST_F(DispatcherRecordingTest, TraceRecordsSentAndTakenBytesAndAppendsToItsFile) {
  // Going over MaxTraceEntries is refused and starts no trace, while exactly MaxTraceEntries is
  // accepted.
  EXPECT_EQ(D.StartTrace(MaxTraceEntries + 1), ecBadArgument);
  EXPECT_FALSE(TraceHeld(D));
  ASSERT_EQ(D.StartTrace(MaxTraceEntries), 0);
  D.DiscardTrace();

  ASSERT_EQ(D.StartTrace(100), 0);
  D.SendBlock("Q", 1);
  D.Receive("ok");
  D.FillDispatchBuffer();
  char bytes[2];
  ASSERT_EQ(D.TakeBlock(bytes, 2), 2);
  const std::string file = Folder.File("COMM.TRC");
  // Writing the trace ends it, so TraceActive turns false.
  ASSERT_EQ(D.WriteTraceFile(file, false, false, true), 0);
  EXPECT_FALSE(D.TraceActive());

  ASSERT_EQ(D.StartTrace(100), 0);
  D.SendBlock("R", 1);
  // With append set, the new trace text follows the last character of the file, with nothing in
  // between.
  ASSERT_EQ(D.WriteTraceFile(file, true, false, true), 0);
  EXPECT_EQ(Folder.Read("COMM.TRC"),
            "Transmit: \r\nQ\r\n\r\nReceive: \r\nokTransmit: \r\nR")
      << "the appended trace goes on right after the last character";
}

TEST_F(DispatcherRecordingTest, LogRecordsTheDispatchersEvents) {
  D.StartLog(10000);
  // A zero-length send logs nothing, which is why the expected list starts with "hi".
  D.SendBlock("", 0);
  D.SendBlock("hi", 2);
  D.Receive("abc");
  D.FillDispatchBuffer();
  const int32_t timer = D.AddTimer();
  D.ArmTimer(timer, 18, true);
  D.ArmTimer(timer, 0, false);
  D.SetAvailLength(1);
  D.RemoveTriggerHandle(timer);

  struct TSeen {
    uint8_t Type, SubType;
    int32_t Value;
    std::string Data;
    bool operator==(const TSeen&) const = default;
  };
  const int32_t ticks = 18;
  // The armed interval is logged as the four raw bytes of the int32 tick count, and disarming logs
  // "Deactivated".
  const std::vector<TSeen> expected = {
      {1, 2, 2, "hi"},
      {1, 1, 3, "abc"},
      {5, 14, timer, ""},
      {9, 14, timer, std::string(reinterpret_cast<const char*>(&ticks), 4)},
      {9, 14, timer, "Deactivated"},
      {9, 16, 1, ""},
      {6, 6, timer, ""},
  };
  std::vector<TSeen> seen;
  TLogEntryHeader header;
  const uint8_t* data;
  while (D.TakeLogEntry(header, data))
    seen.push_back({header.Type, header.SubType, header.Value,
                    std::string(reinterpret_cast<const char*>(data), header.Length)});
  EXPECT_EQ(seen, expected);
}

TEST_F(DispatcherRecordingTest, UnwritableFilesKeepTheLogButDropTheTrace) {
  const std::string nowhere = Folder.File("missing/COMM.X");
  D.StartLog(1000);
  ASSERT_EQ(D.StartTrace(10), 0);
  D.SendBlock("x", 1);
  // Both writes fail with -3: the log only pauses, keeping its entries, while the trace is
  // discarded.
  EXPECT_EQ(D.WriteLogFile(nowhere, false, false, true), -3);
  EXPECT_FALSE(D.LogActive());
  EXPECT_EQ(D.WriteTraceFile(nowhere, false, false, true), -3);
  EXPECT_FALSE(TraceHeld(D));

  // The log is still there, with its entry: it resumes and writes it.
  EXPECT_TRUE(LogHeld(D));
  // The log resumed by LogHeld now writes the entry kept from SendBlock.
  EXPECT_EQ(D.WriteLogFile(Folder.File("COMM.LOG"), false, false, true), 0);
  EXPECT_NE(Folder.Read("COMM.LOG").find("WriteCom"), std::string::npos);
}

}  // namespace
}  // namespace kvn7test
