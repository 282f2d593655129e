#pragma once
// Fixture of the data packet tests: the process-wide pieces the packets
// stand on, a port over an in-memory device, packets that record what they
// deliver, and a hook that captures the exceptions the application shows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "packet/DataPacket.h"
#include "tests/support/port/MemoryPort.h"

// A packet and what it delivered: OnStringPacket's texts and OnPacket's
// bytes (which must agree), and how often it timed out.
struct TRecordedPacket {
  std::unique_ptr<TDataPacket> Packet;
  std::vector<std::string> Lines;
  std::vector<std::string> Blocks;
  int Timeouts = 0;
};

// The conditions a packet is cut by, as the tables of cases give them.
struct TPacketConditions {
  TPacketStartCond StartCond;
  std::string StartString;
  TPacketEndSet EndCond;
  std::string EndString;
  int32_t PacketSize;
};

class PacketTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A packet on Port that records its events.
  TRecordedPacket& NewPacket();
  // A recording packet cut by the given conditions (not yet enabled).
  TRecordedPacket& NewPacket(const TPacketConditions& Conditions);
  // A packet set up as the FTP client cuts reply lines: any data, ended by
  // carriage return and line feed, no time-out.
  TRecordedPacket& NewReplyPacket();

  TDataPacketManager* Manager() const { return PacketManagerList->GetPortManager(Port.get()); }

  std::unique_ptr<TMemoryPort> Port;
  std::vector<std::unique_ptr<TRecordedPacket>> Recorded;
  std::vector<std::string> Shown;  // messages of exceptions the application showed
};
