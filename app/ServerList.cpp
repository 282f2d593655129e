// The servers of a run and the attempts at each before its files phase.
#include "app/ServerList.h"

#include <utility>

#include "app/DownloadRetries.h"

// An empty list gets the default host and port, so Current() always has an entry.
TServerList::TServerList(std::vector<TDownloadServer> Servers) : servers_(std::move(Servers)) {
  if (servers_.empty()) servers_.push_back({kDefaultServerHost, kDefaultServerPort});
}

void TServerList::Start() {
  index_ = 0;
  retriesUsed_ = 0;
  pauseMs_ = 0;
  Enter(TState::Connecting);
}

// Retry acts only while connecting. The first retry at a server asks RetryPauseMs(1).
void TServerList::Retry() {
  if (state_ != TState::Connecting) return;
  ++retriesUsed_;
  pauseMs_ = RetryPauseMs(retriesUsed_);
  Enter(TState::Pausing);
}

void TServerList::PauseOver() {
  if (state_ == TState::Pausing) Enter(TState::Connecting);
}

void TServerList::FilesReached() {
  if (state_ == TState::Connecting) Enter(TState::Files);
}

// In Idle, Pausing or Exhausted, Leave does nothing.
void TServerList::Leave() {
  if (state_ == TState::Connecting || state_ == TState::Files) NextServer();
}

// The next server starts with no pause but still through Pausing, so the caller goes on through
// PauseOver. At the last server, index_ stays put and the state becomes Exhausted.
void TServerList::NextServer() {
  if (!OthersLeft()) {
    Enter(TState::Exhausted);
    return;
  }
  ++index_;
  retriesUsed_ = 0;
  pauseMs_ = 0;
  Enter(TState::Pausing);
}

void TServerList::Enter(TState State) { state_ = State; }
