// The server list's state changes: retries before the files phase, the move
// to the next server, and the end of the list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ServerList.h"

namespace {

using TState = TServerList::TState;

// Each event names one TServerList call, which Apply makes, so a case can be written as a list of
// steps.
enum class TEvent { Start, Retry, PauseOver, FilesReached, Leave };

// One step of a case: the event, then what the list must report after it; PauseMs is compared only
// when State is Pausing and goes unchecked in other steps.
struct TStep {
  TEvent Event;
  TState State;        // after the event
  std::size_t Server;  // the current server after it
  unsigned PauseMs;
};

// Servers is both the length of the list that ListOf builds and the bound used to work out the
// expected OthersLeft at each step.
struct TCase {
  std::string Name;
  std::size_t Servers;
  std::vector<TStep> Steps;
};

// Hosts are named host0, host1 and so on, each with port "21", so a step's expected server index
// also gives the host that Current() must return.
TServerList ListOf(std::size_t Count) {
  std::vector<TDownloadServer> servers;
  for (std::size_t i = 0; i < Count; ++i) servers.push_back({"host" + std::to_string(i), "21"});
  return TServerList(servers);
}

// The switch has a case for every enumerator and no default, so an event added to TEvent needs its
// own call here.
void Apply(TServerList& List, TEvent Event) {
  switch (Event) {
    case TEvent::Start: List.Start(); break;
    case TEvent::Retry: List.Retry(); break;
    case TEvent::PauseOver: List.PauseOver(); break;
    case TEvent::FilesReached: List.FilesReached(); break;
    case TEvent::Leave: List.Leave(); break;
  }
}

TEST(ServerList, StateChanges) {
  // What the cases require: retry pauses grow (1000, then 2000 ms); Leave moves to the next server
  // and pauses 0 ms; leaving the last server gives Exhausted with the index kept on it; in Files,
  // Retry and PauseOver change nothing; a Retry while already Pausing does not lengthen the pause;
  // Start after Exhausted returns to server 0 with a first pause of 1000 ms again.
  const std::vector<TCase> cases = {
      {"one server: leaving it ends the list",
       1, {{TEvent::Start, TState::Connecting, 0, 0}, {TEvent::Leave, TState::Exhausted, 0, 0}}},
      {"retries pause longer each time; leaving goes to the next server without a pause",
       2,
       {{TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::Retry, TState::Pausing, 0, 1000},
        {TEvent::PauseOver, TState::Connecting, 0, 1000},
        {TEvent::Retry, TState::Pausing, 0, 2000},
        {TEvent::PauseOver, TState::Connecting, 0, 2000},
        {TEvent::Leave, TState::Pausing, 1, 0},
        {TEvent::PauseOver, TState::Connecting, 1, 0},
        {TEvent::Retry, TState::Pausing, 1, 1000}}},
      {"servers left one after another, to the end of the list",
       3,
       {{TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::Leave, TState::Pausing, 1, 0},
        {TEvent::PauseOver, TState::Connecting, 1, 0},
        {TEvent::Leave, TState::Pausing, 2, 0},
        {TEvent::PauseOver, TState::Connecting, 2, 0},
        {TEvent::Leave, TState::Exhausted, 2, 0}}},
      {"the files phase: a retry changes nothing; leaving goes on",
       2,
       {{TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::FilesReached, TState::Files, 0, 0},
        {TEvent::Retry, TState::Files, 0, 0},
        {TEvent::PauseOver, TState::Files, 0, 0},
        {TEvent::Leave, TState::Pausing, 1, 0},
        {TEvent::PauseOver, TState::Connecting, 1, 0},
        {TEvent::FilesReached, TState::Files, 1, 0},
        {TEvent::Leave, TState::Exhausted, 1, 0}}},
      {"a second failure reported during the pause counts once",
       2,
       {{TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::Retry, TState::Pausing, 0, 1000},
        {TEvent::Retry, TState::Pausing, 0, 1000},
        {TEvent::Leave, TState::Pausing, 0, 1000},
        {TEvent::PauseOver, TState::Connecting, 0, 1000},
        {TEvent::Leave, TState::Pausing, 1, 0}}},
      {"a new run starts again at the first server with fresh attempts",
       2,
       {{TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::Leave, TState::Pausing, 1, 0},
        {TEvent::PauseOver, TState::Connecting, 1, 0},
        {TEvent::Leave, TState::Exhausted, 1, 0},
        {TEvent::PauseOver, TState::Exhausted, 1, 0},
        {TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::Retry, TState::Pausing, 0, 1000}}},
  };
  // Each case gets a fresh list, which must report Idle before its first event.
  for (const TCase& c : cases) {
    TServerList list = ListOf(c.Servers);
    EXPECT_EQ(list.State(), TState::Idle) << c.Name;
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
      const TStep& step = c.Steps[i];
      Apply(list, step.Event);
      EXPECT_EQ(list.State(), step.State) << c.Name << ", step " << i;
      EXPECT_EQ(list.Index(), step.Server) << c.Name << ", step " << i;
      EXPECT_EQ(list.Current().Host, "host" + std::to_string(step.Server)) << c.Name << ", step " << i;
      // OthersLeft must be true while a later server exists: with 3 servers at index 1, 1 + 1 < 3
      // is true; at index 2, 3 < 3 is false.
      EXPECT_EQ(list.OthersLeft(), step.Server + 1 < c.Servers) << c.Name << ", step " << i;
      if (step.State == TState::Pausing) {
        EXPECT_EQ(list.PauseMs(), step.PauseMs) << c.Name << ", step " << i;
      }
    }
  }
}

// One server, ten retries, each followed by PauseOver; the tenth pause must be exactly 30000 ms.
TEST(ServerList, TheLongestPauseIsThirtySeconds) {
  TServerList list = ListOf(1);
  list.Start();
  unsigned last = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    list.Retry();
    // ASSERT stops the test here, so PauseMs is never read outside Pausing.
    ASSERT_EQ(list.State(), TState::Pausing);
    last = list.PauseMs();
    list.PauseOver();
  }
  EXPECT_EQ(last, 30000u);
}

}  // namespace
