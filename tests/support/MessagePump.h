// A bounded message pump for tests: handles what arrives on this thread's
// queue (posted and sent messages, timers, watched sockets) until a
// condition holds or a time limit has passed.
#pragma once

#include <functional>

namespace kvn7test {

// Handles messages until done() holds or limitMs passed; returns done().
// Wakes at least every 10 ms, since done() may wait on something outside
// the message queue (another thread, a test peer's socket). The limit only
// bounds a test that fails: it is generous, for loaded machines.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000);

// The same bound around another way of handling messages: pumpOnce handles
// what waits, or waits for it (and must not wait for long).
bool PumpUntil(const std::function<bool()>& done, int limitMs, const std::function<void()>& pumpOnce);

// Handles messages for ms milliseconds.
void PumpFor(int ms);

}  // namespace kvn7test
