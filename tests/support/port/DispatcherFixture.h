// The process-wide pieces a dispatcher needs (the error texts, the
// dispatcher list, the clock), started for one test and stopped after it.
#pragma once

#include <gtest/gtest.h>

#include "errors/Startup.h"
#include "port/Dispatcher.h"
#include "port/DispatcherList.h"
#include "port/TickClock.h"

namespace kvn7test {

struct TDispatcherPieces {
  TDispatcherPieces() {
    StartCommErrors();
    StartDispatcherList();
    StartTickClock();
  }
  ~TDispatcherPieces() {
    StopTickClock();
    StopDispatcherList();
    StopCommErrors();
  }
};

// The dispatcher's triggers, copied as a close of its port saves them.
inline SavedTriggerSet Triggers(TBaseDispatcher& D) {
  SavedTriggerSet set;
  D.SaveTriggers(set);
  return set;
}

// The ring index of the first untaken byte: a peek of no bytes ends there.
inline uint32_t TailIndex(TBaseDispatcher& D) {
  uint32_t end = 0;
  D.PeekAt(nullptr, 0, 0, &end);
  return end;
}

// Members declared after Pieces go before the pieces are stopped.
class DispatcherTest : public ::testing::Test {
protected:
  TDispatcherPieces Pieces;
};

}  // namespace kvn7test
