// The process-wide pieces a dispatcher needs (the error texts, the
// dispatcher list, the clock), started for one test and stopped after it.
#pragma once

#include <gtest/gtest.h>

#include "errors/Startup.h"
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

// Members declared after Pieces go before the pieces are stopped.
class DispatcherTest : public ::testing::Test {
protected:
  TDispatcherPieces Pieces;
};

}  // namespace kvn7test
