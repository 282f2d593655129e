// Starting and stopping the process-wide pieces of the communications stack, in order.
#include "ftp/CommStack.h"

#include "errors/Startup.h"
#include "packet/DataPacket.h"
#include "platform/wsock32/Winsock.h"
#include "port/DispatcherList.h"
#include "port/TickClock.h"
#include "winsock/WsDispatcher.h"
#include "winsock/WsLibrary.h"

// Start order: the string table readers, the socket library (its module
// registered before any socket component binds it), the "WsDispatchWindow"
// class and DeviceSocket, the dispatcher list and its lock, the packet
// manager list, the clock's divisor.
void StartCommStack() {
  StartCommErrors();
  wsock32::RegisterModule();
  StartWinsockDevice();
  StartDispatcherList();
  StartPacketManagerList();
  StartTickClock();
}

void StopCommStack() {
  StopTickClock();
  StopPacketManagerList();
  StopDispatcherList();
  StopWinsockDevice();
  UnloadSocketLibrary();
  StopCommErrors();
}
