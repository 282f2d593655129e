// What the FTP client tests share: the stack's process-wide pieces started
// for each test, a bounded message pump, and a client that records its
// events in the order they were raised.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ftp/FtpClient.h"
#include "tests/support/MessagePump.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace ftptest {

using kvn7test::PumpUntil;

class FtpClientTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Messages of the exceptions the application was asked to show.
  std::vector<std::string> Shown;
};

struct TStatus {
  TFtpStatusCode Code;
  std::string Text;
  bool HasText;
  int64_t Bytes;  // BytesTransferred when the status was raised
};

struct TError {
  int32_t Code;
  std::string Text;
  bool HasText;
};

class TRecordingClient {
public:
  // A client of the test server on 127.0.0.1 with its user and password.
  explicit TRecordingClient(const FtpTestServer& Server, bool Passive = true);
  // A client of another server on 127.0.0.1.
  TRecordingClient(const std::string& Port, const std::string& User, const std::string& Password,
                   bool Passive);

  TFtpClient Client{nullptr};
  std::vector<TStatus> Statuses;
  std::vector<TError> Errors;
  std::vector<std::string> Replies;   // every reply line, as received
  std::vector<TFtpLogCode> LogCodes;  // history events (no FtpLog set)
  // "status <n>", "error <n>", "log <n>" in the order raised.
  std::vector<std::string> Events;

  int Count(TFtpStatusCode Code) const;
  bool Has(TFtpStatusCode Code) const { return Count(Code) > 0; }
  const TStatus* Last(TFtpStatusCode Code) const;
  // Events of one kind as a list of codes, e.g. StatusCodes() == {1, 3}.
  std::vector<int> StatusCodes() const;
  void ClearRecords();

  // Login until fsLoggedIn (false when it did not come in time).
  bool LoginAndWait();
};

// Pumps until the client raised the status, or an error (false), or time ran out.
bool WaitForStatus(TRecordingClient& C, TFtpStatusCode Code, int ms = 10000);
// Pumps until the client is idle again and holds no posted events.
bool WaitIdle(TRecordingClient& C, int ms = 10000);
// Handles every message posted to this thread so far: a marker posted
// behind them comes back once they have gone. Where nothing can post any
// more (a closed or destroyed client), nothing else is left to come.
bool PumpPosted();
// Pumps until a timer of ms milliseconds, set now on this thread, has
// fired: a timer of this thread due no later has fired by then too.
bool PumpPastTimer(int ms);
// Asks the server for its folder (PWD) and pumps until the answer is
// handled: whatever the server sent before it has been handled by then, and
// so has every event that raised.
bool RoundTrip(TRecordingClient& C);

}  // namespace ftptest
