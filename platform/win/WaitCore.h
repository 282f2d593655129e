// The steps of the waiting core (internal to the platform layer).
#pragma once

#include "platform/win/ThreadQueue.h"

namespace win::detail {

// One pass of the wait: runs the front end's pending work, then blocks in
// poll() for at most `timeoutMs` (-1: no limit, 0: just look) on the queue's
// wake-up descriptor, the watched descriptors and the front end's, and runs
// the callbacks of the descriptors that became ready.
void WaitOnce(ThreadQueue& queue, int timeoutMs);

// Waits on the queue's wake-up descriptor alone (a blocked sender).
void WaitForWake(ThreadQueue& queue, int timeoutMs);

// Forgets the watches of a thread that ended.
void ForgetThreadWatches(const ThreadQueue& queue);

}  // namespace win::detail
