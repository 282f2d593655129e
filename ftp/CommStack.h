#pragma once
// The process-wide pieces of the communications stack, made before the
// program's window exists and freed after it is gone; the program entry,
// the benchmark and the test fixtures start the stack through these alone.
// This is the one place where each layer's start and stop routines are
// called, in the stack's order.

void StartCommStack();
// Stops what StartCommStack started, in the reverse order.
void StopCommStack();
