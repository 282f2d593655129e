#pragma once
// Dispatch log entries of the data packets (type letPacket).

#include <cstdint>

#include "port/Dispatcher.h"

constexpr uint8_t lsEnable = 242;
constexpr uint8_t lsDisable = 243;
constexpr uint8_t lsStringPacket = 244;
constexpr uint8_t lsSizePacket = 245;
constexpr uint8_t lsTimeout = 246;
constexpr uint8_t lsStartStr = 247;
constexpr uint8_t lsEndStr = 248;
constexpr uint8_t lsIdle = 249;
constexpr uint8_t lsWaiting = 250;
constexpr uint8_t lsCollecting = 251;

// Adds an entry when there is a dispatcher and its log is on.
inline void LogPacketEntry(TBaseDispatcher* Dispatcher, uint8_t SubType, const void* Data,
                           uint32_t Size) {
  if (Dispatcher && Dispatcher->LogActive()) Dispatcher->AddLogEntry(letPacket, SubType, 0, Data, Size);
}
