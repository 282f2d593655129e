// The run's failure policy: every step that can fail, passing or for good,
// with one server or two, with a key or none, and with attempts left or
// spent, each with the one action it costs.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/FailurePolicy.h"

void PrintTo(TFailureAction Action, std::ostream* Out) {
  const char* names[] = {"RetryStep", "ReconnectAndResume", "NextServer", "FailFile", "StopRun"};
  *Out << names[static_cast<int>(Action)];
}

namespace {

using enum TFailureAction;
constexpr TFailureKind kPassing = TFailureKind::Passing;
constexpr TFailureKind kForGood = TFailureKind::ForGood;

struct TCase {
  TFailedStep Step;
  TFailureKind Kind;
  bool ConnectionLost;
  // The action with one server and with two (attempts spent), each without
  // and with a key.
  TFailureAction OneServer, OneServerKey, TwoServers, TwoServersKey;
};

std::string StepName(TFailedStep Step) {
  const char* names[] = {"connection", "folder", "checksum list", "file", "local folder"};
  return names[static_cast<int>(Step)];
}

// Attempts spent (KVN7_RETRIES=0, or every retry used).
const std::vector<TCase> kSpent = {
    {TFailedStep::Connection, kPassing, false, StopRun, StopRun, NextServer, NextServer},
    {TFailedStep::Connection, kForGood, false, StopRun, StopRun, NextServer, NextServer},
    {TFailedStep::Folder, kPassing, false, StopRun, StopRun, NextServer, NextServer},
    {TFailedStep::Folder, kForGood, false, StopRun, StopRun, NextServer, NextServer},
    {TFailedStep::Folder, kPassing, true, StopRun, StopRun, NextServer, NextServer},
    // A list one server refuses comes from the next; the last one's refusal
    // leaves the run unchecked without a key and stops it with one.
    {TFailedStep::ChecksumList, kPassing, false, FailFile, StopRun, NextServer, NextServer},
    {TFailedStep::ChecksumList, kForGood, false, FailFile, StopRun, NextServer, NextServer},
    {TFailedStep::ChecksumList, kPassing, true, FailFile, StopRun, NextServer, NextServer},
    // A file whose data connection broke or that was refused costs that file.
    {TFailedStep::File, kPassing, false, FailFile, FailFile, FailFile, FailFile},
    {TFailedStep::File, kForGood, false, FailFile, FailFile, FailFile, FailFile},
    // A server lost during the files hands them to the next one.
    {TFailedStep::File, kPassing, true, StopRun, StopRun, NextServer, NextServer},
    {TFailedStep::File, kForGood, true, StopRun, StopRun, NextServer, NextServer},
    {TFailedStep::LocalFolder, kForGood, false, StopRun, StopRun, StopRun, StopRun},
};

TEST(FailurePolicy, AttemptsSpentOrForGood) {
  for (const TCase& c : kSpent) {
    for (int servers = 1; servers <= 2; ++servers) {
      for (bool key : {false, true}) {
        const TFailureAction expected = servers == 1 ? (key ? c.OneServerKey : c.OneServer)
                                                     : (key ? c.TwoServersKey : c.TwoServers);
        for (int used : {0, 3}) {  // no retries, or all three used
          const TRunState state{used, used, servers == 2, key};
          EXPECT_EQ(DecideFailure({c.Step, c.Kind, c.ConnectionLost}, state), expected)
              << StepName(c.Step) << (c.Kind == kPassing ? ", passing" : ", for good")
              << (c.ConnectionLost ? ", connection lost" : "") << ", " << servers << " server(s)"
              << (key ? ", key" : "") << ", " << used << " of " << used << " retries used";
        }
      }
    }
  }
}

// With attempts left a passing failure is tried again, whatever servers and
// key: at the same step, or after a new login for a file whose connection
// ended; a failure for good is not.
TEST(FailurePolicy, PassingFailuresWithAttemptsLeftAreRetried) {
  struct TRetryCase {
    TFailedStep Step;
    bool ConnectionLost;
    TFailureAction Expected;
  };
  const std::vector<TRetryCase> cases = {
      {TFailedStep::Connection, false, RetryStep},     {TFailedStep::Folder, false, RetryStep},
      {TFailedStep::Folder, true, RetryStep},         {TFailedStep::ChecksumList, false, RetryStep},
      {TFailedStep::ChecksumList, true, ReconnectAndResume}, {TFailedStep::File, false, RetryStep},
      {TFailedStep::File, true, ReconnectAndResume},   {TFailedStep::LocalFolder, false, StopRun},
  };
  for (const TRetryCase& c : cases)
    for (bool servers : {false, true})
      for (bool key : {false, true}) {
        const TRunState state{2, 3, servers, key};
        EXPECT_EQ(DecideFailure({c.Step, kPassing, c.ConnectionLost}, state), c.Expected)
            << StepName(c.Step) << (c.ConnectionLost ? ", connection lost" : "") << (servers ? ", 2 servers" : "")
            << (key ? ", key" : "");
        EXPECT_NE(DecideFailure({c.Step, kForGood, c.ConnectionLost}, state), RetryStep) << StepName(c.Step);
        EXPECT_NE(DecideFailure({c.Step, kForGood, c.ConnectionLost}, state), ReconnectAndResume)
            << StepName(c.Step);
      }
}

}  // namespace
