#pragma once
// TServerList: the download servers of a run, tried in the order listed, and
// the attempts at each one's connection phase (connect, greeting, login,
// folder change, listing) with the pauses between them. Whether a failure
// costs another attempt or the server is the failure policy's call
// (FailurePolicy.h); the controller carries it out here and asks which
// server to use and how long to wait.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/DownloadServer.h"

class TServerList {
public:
  enum class TState : std::uint8_t {
    Idle,        // no run
    Connecting,  // an attempt at the current server's connection phase is under way
    Pausing,     // the next attempt, at the current server, waits for PauseMs
    Files,       // the current server has reached the files phase
    Exhausted,   // every server has been left
  };

  explicit TServerList(std::vector<TDownloadServer> Servers);

  // A run starts at the first server.
  void Start();
  // The attempt under way failed before the files phase: another attempt at
  // the same server follows a pause.
  void Retry();
  // The pause is over: the next attempt starts.
  void PauseOver();
  // The current server's files phase has begun.
  void FilesReached();
  // The current server is left, in its connection phase or its files phase:
  // the next one is to be tried, if any.
  void Leave();

  TState State() const { return state_; }
  const TDownloadServer& Current() const { return servers_[index_]; }
  // The current server's place in the list, from 0, and how many there are.
  std::size_t Index() const { return index_; }
  std::size_t Count() const { return servers_.size(); }
  // The attempts after the first made so far at the current server.
  int RetriesUsed() const { return retriesUsed_; }
  // The attempt under way is the first at a server after the first one.
  bool ChangedServer() const { return state_ == TState::Connecting && index_ > 0 && retriesUsed_ == 0; }
  // A server after the current one remains to be tried.
  bool OthersLeft() const { return index_ + 1 < servers_.size(); }
  // How long the pause lasts: RetryPauseMs of the attempt to come at the
  // same server, none before the first attempt at the next server.
  unsigned PauseMs() const { return pauseMs_; }

private:
  // The one place the state changes.
  void Enter(TState State);
  // The next server, after a pause of none, or none left.
  void NextServer();

  std::vector<TDownloadServer> servers_;
  TState state_ = TState::Idle;
  std::size_t index_ = 0;
  int retriesUsed_ = 0;  // at the current server
  unsigned pauseMs_ = 0;
};
