// A bounded message pump for tests: handles what arrives on this thread's
// queue (posted and sent messages, timers, watched sockets) until a
// condition holds or a time limit has passed.
#pragma once

#include <functional>

namespace kvn7test {

// Handles messages until done() holds or limitMs passed; returns done().
// Wakes at least every 10 ms, since done() may wait on something outside
// the message queue (another thread, a test peer's socket).
bool PumpUntil(const std::function<bool()>& done, int limitMs = 5000);

// Handles messages for ms milliseconds.
void PumpFor(int ms);

}  // namespace kvn7test
