#pragma once
// The process-wide pieces of the communications stack, made before the
// window exists and freed after it is gone. This is the one place where
// each layer's start and stop routines are called, in the stack's order.

void StartProgramServices();
// Stops what StartProgramServices started, in the reverse order.
void StopProgramServices();
