// The server list's state changes: retries before the files phase, the move
// to the next server, and the end of the list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ServerList.h"

namespace {

using TState = TServerList::TState;

enum class TEvent { Start, FailPassing, FailForGood, PauseOver, FilesReached, Leave };

struct TStep {
  TEvent Event;
  TState State;        // after the event
  std::size_t Server;  // the current server after it
  unsigned PauseMs;
};

struct TCase {
  std::string Name;
  std::size_t Servers;
  int Retries;
  std::vector<TStep> Steps;
};

TServerList ListOf(std::size_t Count) {
  std::vector<TDownloadServer> servers;
  for (std::size_t i = 0; i < Count; ++i) servers.push_back({"host" + std::to_string(i), "21"});
  return TServerList(servers);
}

void Apply(TServerList& List, TEvent Event, int Retries) {
  switch (Event) {
    case TEvent::Start: List.Start(Retries); break;
    case TEvent::FailPassing: List.ConnectionFailed(true); break;
    case TEvent::FailForGood: List.ConnectionFailed(false); break;
    case TEvent::PauseOver: List.PauseOver(); break;
    case TEvent::FilesReached: List.FilesReached(); break;
    case TEvent::Leave: List.Leave(); break;
  }
}

TEST(ServerList, StateChanges) {
  const std::vector<TCase> cases = {
      {"one server, no retries: a failure ends the list",
       1, 0, {{TEvent::Start, TState::Connecting, 0, 0}, {TEvent::FailPassing, TState::Exhausted, 0, 0}}},
      {"passing failures are retried with a growing pause, then the next server",
       2, 2,
       {{TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::FailPassing, TState::Pausing, 0, 1000},
        {TEvent::PauseOver, TState::Connecting, 0, 1000},
        {TEvent::FailPassing, TState::Pausing, 0, 2000},
        {TEvent::PauseOver, TState::Connecting, 0, 2000},
        {TEvent::FailPassing, TState::Pausing, 1, 0},
        {TEvent::PauseOver, TState::Connecting, 1, 0},
        {TEvent::FailPassing, TState::Pausing, 1, 1000}}},
      {"a refusal for good leaves the server without a retry",
       3, 3,
       {{TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::FailForGood, TState::Pausing, 1, 0},
        {TEvent::PauseOver, TState::Connecting, 1, 0},
        {TEvent::FailForGood, TState::Pausing, 2, 0},
        {TEvent::PauseOver, TState::Connecting, 2, 0},
        {TEvent::FailForGood, TState::Exhausted, 2, 0}}},
      {"the files phase: events of the connection phase change nothing; leaving goes on",
       2, 1,
       {{TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::FilesReached, TState::Files, 0, 0},
        {TEvent::FailPassing, TState::Files, 0, 0},
        {TEvent::PauseOver, TState::Files, 0, 0},
        {TEvent::Leave, TState::Pausing, 1, 0},
        {TEvent::PauseOver, TState::Connecting, 1, 0},
        {TEvent::FilesReached, TState::Files, 1, 0},
        {TEvent::Leave, TState::Exhausted, 1, 0}}},
      {"a second failure reported during the pause counts once",
       2, 1,
       {{TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::FailPassing, TState::Pausing, 0, 1000},
        {TEvent::FailPassing, TState::Pausing, 0, 1000},
        {TEvent::Leave, TState::Pausing, 0, 1000},
        {TEvent::PauseOver, TState::Connecting, 0, 1000},
        {TEvent::FailPassing, TState::Pausing, 1, 0}}},
      {"a new run starts again at the first server with fresh attempts",
       2, 1,
       {{TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::FailForGood, TState::Pausing, 1, 0},
        {TEvent::PauseOver, TState::Connecting, 1, 0},
        {TEvent::FailForGood, TState::Exhausted, 1, 0},
        {TEvent::PauseOver, TState::Exhausted, 1, 0},
        {TEvent::Start, TState::Connecting, 0, 0},
        {TEvent::FailPassing, TState::Pausing, 0, 1000}}},
  };
  for (const TCase& c : cases) {
    TServerList list = ListOf(c.Servers);
    EXPECT_EQ(list.State(), TState::Idle) << c.Name;
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
      const TStep& step = c.Steps[i];
      Apply(list, step.Event, c.Retries);
      EXPECT_EQ(list.State(), step.State) << c.Name << ", step " << i;
      EXPECT_EQ(list.Index(), step.Server) << c.Name << ", step " << i;
      EXPECT_EQ(list.Current().Host, "host" + std::to_string(step.Server)) << c.Name << ", step " << i;
      EXPECT_EQ(list.OthersLeft(), step.Server + 1 < c.Servers) << c.Name << ", step " << i;
      if (step.State == TState::Pausing) {
        EXPECT_EQ(list.PauseMs(), step.PauseMs) << c.Name << ", step " << i;
      }
    }
  }
}

TEST(ServerList, TheLongestPauseIsThirtySeconds) {
  TServerList list = ListOf(1);
  list.Start(10);
  unsigned last = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    list.ConnectionFailed(true);
    ASSERT_EQ(list.State(), TState::Pausing);
    last = list.PauseMs();
    list.PauseOver();
  }
  EXPECT_EQ(last, 30000u);
  list.ConnectionFailed(true);
  EXPECT_EQ(list.State(), TState::Exhausted);
}

}  // namespace
