#include "app/ProgramServices.h"

#include "errors/Startup.h"

// Start order: the string table readers, the socket library binding, the
// "WsDispatchWindow" class and DeviceSocket, the dispatcher list and its
// lock, the packet manager list, the clock's divisor. Layers not listed yet
// add their start call here, after the ones they need.
void StartProgramServices() {
  StartCommErrors();
}

void StopProgramServices() {
  StopCommErrors();
}
