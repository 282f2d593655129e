// Every wait for the server ends: with progress, an error or fsTimeout
// within the transfer timeout, however the server stalls, lies or leaves.
// The timeout is short here (2.2 s) so that each case is quick.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/ftp/FtpHarness.h"

namespace ftptest {
namespace {

using FtpWait = FtpClientTest;
using Clock = std::chrono::steady_clock;

constexpr int32_t kTimeoutTicks = 40;  // 2.2 s
constexpr int kBoundMs = 6000;         // the timeout and a margin

struct WaitCase {
  const char* name;
  FtpServerOptions server;
  bool passive;
  bool retrieve;           // after the login, retrieve a.bin
  int32_t errorCode;       // the error that ends the wait; 0: fsTimeout ends it
  TFtpState stateAfter;
  // A data connection's error waits for the server's final reply, which
  // says better why the transfer failed; here it never comes.
  bool waitsForReply = false;
};

FtpServerOptions Scripted(std::vector<std::string> greeting, std::string script = {}) {
  FtpServerOptions options;
  options.scripted = true;
  options.greeting = std::move(greeting);
  if (!script.empty()) options.scripts = {"a.bin=" + script};
  return options;
}

FtpServerOptions ClosedPassivePort() {
  FtpServerOptions options;
  options.replies = {"PASV=227 Entering Passive Mode (127,0,0,1,0,9)."};
  return options;
}

const WaitCase kCases[] = {
    {"NeverGreets", Scripted({"none"}), true, false, 0, TFtpState::Closed},
    {"GreetsAndCloses", Scripted({"close"}), true, false, 10053, TFtpState::Closed},
    {"GreetsWith421", Scripted({"421 Too many users, try later."}), true, false, 421, TFtpState::Closed},
    {"GreetingWithoutLineEnd", Scripted({"raw:220 ready"}), true, false, 0, TFtpState::Closed},
    {"UnterminatedMultiLineGreeting", Scripted({"220-Welcome", "more welcome"}), true, false, 0,
     TFtpState::Closed},
    {"StopsAfter150", Scripted({}, "150;open;hold"), true, true, 0, TFtpState::Idle},
    {"NeverConnectsBackInActiveMode", Scripted({}, "150;hold"), false, true, 0, TFtpState::Idle},
    {"DataClosedButNoFinalReply", Scripted({}, "150;open;data;close;hold"), true, true, 0, TFtpState::Idle},
    {"PassivePortClosed", ClosedPassivePort(), true, true, 10061, TFtpState::Idle, true},
};

void PrintTo(const WaitCase& wait, std::ostream* out) { *out << wait.name; }

class WaitsEnd : public FtpClientTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(WaitsEnd, WithinTheTransferTimeout) {
  const WaitCase& wait = GetParam();
  FtpTestServer server(wait.server);
  server.WriteFile("a.bin", PatternBytes(5000));
  TRecordingClient c(server, wait.passive);
  c.Client.SetTransferTimeout(kTimeoutTicks);

  const auto start = Clock::now();
  if (!wait.retrieve) {
    ASSERT_TRUE(c.Client.Login());
  } else {
    ASSERT_TRUE(c.LoginAndWait());
    ASSERT_TRUE(c.Client.Retrieve("a.bin", (server.Scratch() / "a.bin").string(), rmReplace));
  }
  ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty() || c.Has(fsTimeout); }, kBoundMs))
      << wait.name << " still waits";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(c.Client.State(), wait.stateAfter);
  // A second outcome would have come before the answer to the next command
  // (which waits for the transfer timer, as the transfer's reply never
  // comes); a closed client has nothing left to come but what is posted.
  if (wait.stateAfter == TFtpState::Idle)
    EXPECT_TRUE(RoundTrip(c));
  else
    ASSERT_TRUE(PumpPosted());
  std::string errors;
  for (const TError& e : c.Errors) errors += std::to_string(e.Code) + " " + e.Text + "; ";
  SCOPED_TRACE(errors);

  if (wait.errorCode == 0) {
    EXPECT_EQ(c.Count(fsTimeout), 1);
    EXPECT_TRUE(c.Errors.empty());
  } else {
    ASSERT_EQ(c.Errors.size(), 1u);
    EXPECT_EQ(c.Errors[0].Code, wait.errorCode);
    EXPECT_FALSE(c.Has(fsTimeout));
    // Reported at once, not when the timer runs out.
    if (!wait.waitsForReply) {
      EXPECT_LT(took.count(), kTimeoutTicks * 55);
    }
  }
  EXPECT_FALSE(c.Has(fsTransferDone));
  EXPECT_FALSE(std::filesystem::exists(server.Scratch() / "a.bin"));
}

INSTANTIATE_TEST_SUITE_P(Stalls, WaitsEnd, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

// A reply line that never ends is cut at 1 MiB and ends the connection with
// one error, instead of growing without bound.
TEST_F(FtpWait, EndlessReplyLineIsCutAndEndsTheConnection) {
  FtpServerOptions options = Scripted({"endless:" + std::to_string(3u << 20)});
  FtpTestServer server(options);
  TRecordingClient c(server);
  ASSERT_TRUE(c.Client.Login());
  ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }, kBoundMs));
  EXPECT_EQ(c.Client.State(), TFtpState::Closed);
  ASSERT_TRUE(PumpPosted());  // closed: nothing comes after what is posted
  ASSERT_EQ(c.Errors.size(), 1u);
  EXPECT_NE(c.Errors[0].Text.find("without an end"), std::string::npos) << c.Errors[0].Text.substr(0, 200);
}

// Replies to no command are not taken as anybody's answer; past a handful
// they end the connection with one error instead of one each.
TEST_F(FtpWait, UnsolicitedRepliesEndTheConnectionWithOneError) {
  FtpServerOptions options;
  options.scripted = true;
  options.stray = {"PASS=1000"};
  FtpTestServer server(options);
  TRecordingClient c(server);
  ASSERT_TRUE(c.Client.Login());
  ASSERT_TRUE(PumpUntil([&] { return c.Client.State() == TFtpState::Closed && !c.Errors.empty(); }, kBoundMs));
  ASSERT_TRUE(PumpPosted());  // closed: nothing comes after what is posted
  EXPECT_TRUE(c.Has(fsLoggedIn));
  ASSERT_EQ(c.Errors.size(), 1u);
  EXPECT_EQ(c.Errors[0].Code, 500);
  EXPECT_NE(c.Errors[0].Text.find("replies to no command"), std::string::npos) << c.Errors[0].Text;
}

}  // namespace
}  // namespace ftptest
