// Comm devices over a pseudo-terminal: names and their setting, exclusive
// opens, overlapped event waits and writes, purges and hang-ups.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/PtyPair.h"
#include "tests/support/TempFolder.h"
#include "platform/win/Windows.h"

namespace {

using namespace std::chrono_literals;
using kvn7test::TPtyPair;

// Share mode 0 asks for exclusive use. The overlapped flag makes writes and event waits return
// pending and complete through the OVERLAPPED event.
win::HANDLE OpenComm(const char* Name) {
  return win::CreateFileA(Name, win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                          win::OPEN_EXISTING, win::FILE_FLAG_OVERLAPPED, nullptr);
}

// The event is manual-reset and starts unsignalled. Ended waits up to Ms, 5000 by default, and is
// true only when the event is signalled.
struct TOverlapped : win::OVERLAPPED {
  TOverlapped() : win::OVERLAPPED{} { hEvent = win::CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~TOverlapped() { win::CloseHandle(hEvent); }
  bool Ended(win::DWORD Ms = 5000) { return win::WaitForSingleObject(hEvent, Ms) == win::WAIT_OBJECT_0; }
};

// COM7 is mapped to the pseudo-terminal before opening. The destructor closes Comm unless a test
// already closed it and set it to INVALID_HANDLE_VALUE.
class SerialCommTest : public ::testing::Test {
protected:
  SerialCommTest() {
    Pty.MapComPort(7);
    Comm = OpenComm("\\\\.\\COM7");
  }
  ~SerialCommTest() override {
    if (Comm != win::INVALID_HANDLE_VALUE) win::CloseHandle(Comm);
  }
  TPtyPair Pty;
  win::HANDLE Comm;
};

TEST(SerialCommNames, ASettingOrTheSystemsNumberingNamesTheTerminal) {
  setenv("KVN7_COM12", "/dev/ttyUSB0", 1);
  EXPECT_EQ(win::CommDevicePath("\\\\.\\COM12"), "/dev/ttyUSB0");
  EXPECT_EQ(win::CommDevicePath("com12"), "/dev/ttyUSB0");
  unsetenv("KVN7_COM12");
  unsetenv("KVN7_COM3");
  EXPECT_EQ(win::CommDevicePath("\\\\.\\COM3"), "/dev/ttyS2");
  EXPECT_EQ(win::CommDevicePath("COM255"), "/dev/ttyS254");
  for (const char* name : {"COM0", "COM256", "COM01", "COM1x", "COM", "\\\\.\\LPT1", "C:\\COM1"})
    EXPECT_EQ(win::CommDevicePath(name), "") << name;
}

TEST(SerialCommNames, OpeningWhatIsNoTerminalSaysThePortDoesNotExist) {
  kvn7test::TempFolder folder;
  const std::string file = folder.Path() + "/plain";
  std::ofstream(file) << "x";
  // Both a missing path and a regular file fail with ERROR_FILE_NOT_FOUND, and so does NUL.
  for (const std::string& path : {std::string("/nonexistent/tty"), file}) {
    setenv("KVN7_COM9", path.c_str(), 1);
    EXPECT_EQ(OpenComm("\\\\.\\COM9"), win::INVALID_HANDLE_VALUE) << path;
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND) << path;
  }
  unsetenv("KVN7_COM9");
  EXPECT_EQ(OpenComm("NUL"), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

TEST_F(SerialCommTest, APortIsOpenedOnceAtATime) {
  ASSERT_NE(Comm, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenComm("COM7"), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  ASSERT_TRUE(win::CloseHandle(Comm));
  Comm = OpenComm("COM7");
  EXPECT_NE(Comm, win::INVALID_HANDLE_VALUE);
}

TEST_F(SerialCommTest, AWaitEndsWithInputOrAMaskChange) {
  ASSERT_NE(Comm, win::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(win::SetCommMask(Comm, win::EV_RXCHAR | win::EV_CTS));
  TOverlapped overlapped;
  win::DWORD mask = 0xFFFF;
  ASSERT_FALSE(win::WaitCommEvent(Comm, &mask, &overlapped));
  ASSERT_EQ(win::GetLastError(), win::ERROR_IO_PENDING);
  win::DWORD count;
  // With FALSE the call does not block: a pending wait reports ERROR_IO_INCOMPLETE.
  EXPECT_FALSE(win::GetOverlappedResult(Comm, &overlapped, &count, FALSE));
  EXPECT_EQ(win::GetLastError(), win::ERROR_IO_INCOMPLETE);
  EXPECT_FALSE(overlapped.Ended(100));

  Pty.Send("abc");
  ASSERT_TRUE(overlapped.Ended());
  ASSERT_TRUE(win::GetOverlappedResult(Comm, &overlapped, &count, FALSE));
  EXPECT_EQ(mask, win::EV_RXCHAR);
  char buffer[8];
  // The input is still unread after the event, so reading the descriptor gets all 3 bytes.
  EXPECT_EQ(read(win::CommDescriptor(Comm), buffer, sizeof buffer), 3);

  // Input that arrived between two waits is reported by the next one at once.
  Pty.Send("d");
  // The sleep lets the service thread see the "d" arrive; only then does the next wait complete
  // immediately.
  win::Sleep(100);  // the service thread sees the input arrive
  EXPECT_TRUE(win::WaitCommEvent(Comm, &mask, &overlapped));
  EXPECT_EQ(mask, win::EV_RXCHAR);

  // Without new input a wait stays pending; a new mask ends it with no event.
  mask = 0xFFFF;
  ASSERT_FALSE(win::WaitCommEvent(Comm, &mask, &overlapped));
  EXPECT_FALSE(overlapped.Ended(100));
  ASSERT_TRUE(win::SetCommMask(Comm, 0));
  ASSERT_TRUE(overlapped.Ended());
  ASSERT_TRUE(win::GetOverlappedResult(Comm, &overlapped, &count, FALSE));
  EXPECT_EQ(mask, 0u);
}

TEST_F(SerialCommTest, AHangUpEndsAPendingWaitWithAnError) {
  ASSERT_NE(Comm, win::INVALID_HANDLE_VALUE);
  win::SetCommMask(Comm, win::EV_RXCHAR);
  TOverlapped overlapped;
  win::DWORD mask, count;
  // The hang-up ends the pending wait with ERROR_NOT_READY, and later waits fail the same way at
  // once.
  ASSERT_FALSE(win::WaitCommEvent(Comm, &mask, &overlapped));
  Pty.HangUp();
  ASSERT_TRUE(overlapped.Ended());
  EXPECT_FALSE(win::GetOverlappedResult(Comm, &overlapped, &count, FALSE));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_READY);
  EXPECT_FALSE(win::WaitCommEvent(Comm, &mask, &overlapped));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_READY);
}

TEST_F(SerialCommTest, ClosingEndsAPendingWait) {
  ASSERT_NE(Comm, win::INVALID_HANDLE_VALUE);
  win::SetCommMask(Comm, win::EV_RXCHAR);
  TOverlapped overlapped;
  win::DWORD mask, count;
  ASSERT_FALSE(win::WaitCommEvent(Comm, &mask, &overlapped));
  // Closing the handle while a wait is pending completes it with ERROR_OPERATION_ABORTED.
  ASSERT_TRUE(win::CloseHandle(Comm));
  Comm = win::INVALID_HANDLE_VALUE;
  ASSERT_TRUE(overlapped.Ended());
  EXPECT_FALSE(win::GetOverlappedResult(Comm, &overlapped, &count, FALSE));
  EXPECT_EQ(win::GetLastError(), win::ERROR_OPERATION_ABORTED);
}

TEST_F(SerialCommTest, WritesCompleteAtOnceOrInTheBackgroundInOrder) {
  ASSERT_NE(Comm, win::INVALID_HANDLE_VALUE);
  TOverlapped overlapped;
  win::DWORD written = 0;
  // Five bytes fit at once, so the write completes synchronously with its count set.
  ASSERT_TRUE(win::WriteFile(Comm, "hello", 5, &written, &overlapped));
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(Pty.Receive(5), "hello");

  // Clog fills the terminal and returns how many bytes it queued. The 3000-byte block must then
  // pend, and the drained output holds the clog bytes followed by the block.
  const size_t clog = Pty.Clog();
  std::string block(3000, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  ASSERT_FALSE(win::WriteFile(Comm, block.data(), static_cast<win::DWORD>(block.size()), &written,
                              &overlapped));
  ASSERT_EQ(win::GetLastError(), win::ERROR_IO_PENDING);
  // The caller's buffer may change once the write is under way.
  block.assign(block.size(), '#');
  EXPECT_FALSE(overlapped.Ended(100));
  const std::string arrived = Pty.Drain();
  ASSERT_TRUE(overlapped.Ended());
  ASSERT_TRUE(win::GetOverlappedResult(Comm, &overlapped, &written, FALSE));
  EXPECT_EQ(written, 3000u);
  ASSERT_EQ(arrived.size(), clog + 3000);
  for (size_t i = 0; i < 3000; ++i)
    ASSERT_EQ(arrived[clog + i], static_cast<char>('a' + i % 26)) << i;
}

TEST_F(SerialCommTest, PurgingAbortsAPendingWrite) {
  ASSERT_NE(Comm, win::INVALID_HANDLE_VALUE);
  Pty.Clog();
  TOverlapped overlapped;
  win::DWORD written = 0;
  const std::string block(3000, 'p');
  ASSERT_FALSE(win::WriteFile(Comm, block.data(), 3000, &written, &overlapped));
  // The purge completes the pending write at once as aborted, and none of its 'p' bytes reach the
  // terminal.
  ASSERT_TRUE(win::PurgeComm(Comm, win::PURGE_TXABORT | win::PURGE_TXCLEAR));
  ASSERT_TRUE(overlapped.Ended(0));
  EXPECT_FALSE(win::GetOverlappedResult(Comm, &overlapped, &written, FALSE));
  EXPECT_EQ(win::GetLastError(), win::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(Pty.Drain().find('p'), std::string::npos);
}

TEST_F(SerialCommTest, ADeviceWithoutModemLinesAcceptsLineChanges) {
  ASSERT_NE(Comm, win::INVALID_HANDLE_VALUE);
  // The pseudo-terminal has no modem lines, but DTR and RTS changes still succeed. An unknown
  // function (99) fails, and the modem status reads 0.
  for (win::DWORD function : {win::SETDTR, win::CLRDTR, win::SETRTS, win::CLRRTS})
    EXPECT_TRUE(win::EscapeCommFunction(Comm, function)) << function;
  EXPECT_FALSE(win::EscapeCommFunction(Comm, 99));
  win::DWORD lines = 0xFF;
  ASSERT_TRUE(win::GetCommModemStatus(Comm, &lines));
  EXPECT_EQ(lines, 0u);
}

}  // namespace
