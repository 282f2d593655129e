#pragma once
// Handling the calling thread's messages while the stack waits: one message
// per pass, so that a wait stays short, and a quit message posted again, so
// that the message loop that ends on it still sees it.

#include <cstdint>
#include <functional>

// Takes one waiting message of the thread's queue, if any, and translates
// and dispatches it; a quit message is posted again instead. True when the
// message taken was the quit message.
bool HandleOneMessage();

// Waits Ticks ticks (nothing for 0 or less; at most MaxTimerTicks). With
// HandleMessages, each pass handles at most one message of the thread's
// queue; a quit message is posted again and ends the wait.
void WaitTicks(int32_t Ticks, bool HandleMessages);

// Handles the thread's messages, one per pass, until Done holds, so that
// another thread waiting for a call on this thread can finish. A quit
// message is posted again and does not end the wait: messages posted after
// it are still handled (they are taken before the quit).
void HandleMessagesUntil(const std::function<bool()>& Done);
