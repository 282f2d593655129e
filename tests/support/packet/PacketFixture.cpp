// The data packet tests' fixture: the stack's pieces and a port over the memory device.
#include "tests/support/packet/PacketFixture.h"

#include "errors/Startup.h"
#include "platform/vcl/Application.h"
#include "port/DispatcherList.h"
#include "port/TickClock.h"

// The process-wide pieces start before the port exists, so its dispatcher and the packet managers
// find them; TearDown stops them in the reverse order.
void PacketTest::SetUp() {
  StartCommErrors();
  StartDispatcherList();
  StartTickClock();
  StartPacketManagerList();
  // Instead of being shown, an exception's message is recorded in Shown for the test to check.
  vcl::Application->OnException = [this](vcl::TObject*, const std::exception& E) {
    Shown.push_back(E.what());
  };
  Port = std::make_unique<TMemoryPort>(nullptr);
}

void PacketTest::TearDown() {
  // Packets are destroyed before the port they are attached to, and both before the lists and the
  // clock are stopped.
  Recorded.clear();
  Port.reset();
  vcl::Application->OnException = nullptr;
  StopPacketManagerList();
  StopTickClock();
  StopDispatcherList();
  StopCommErrors();
}

TRecordedPacket& PacketTest::NewPacket() {
  auto recorded = std::make_unique<TRecordedPacket>();
  // The raw pointer stays valid after the unique_ptr moves into Recorded, because the heap object
  // itself does not move; the handlers capture it.
  TRecordedPacket* r = recorded.get();
  r->Packet = std::make_unique<TDataPacket>(nullptr);
  r->Packet->OnStringPacket = [r](vcl::TObject*, const std::string& Data) { r->Lines.push_back(Data); };
  r->Packet->OnPacket = [r](vcl::TObject*, const void* Data, int32_t Size) {
    // The bytes are copied into a string of exactly Size bytes, so zero bytes inside a packet are
    // kept.
    r->Blocks.emplace_back(static_cast<const char*>(Data), Size);
  };
  r->Packet->OnTimeout = [r](vcl::TObject*) { ++r->Timeouts; };
  r->Packet->SetComPort(Port.get());
  Recorded.push_back(std::move(recorded));
  return *r;
}

TRecordedPacket& PacketTest::NewPacket(const TPacketConditions& Conditions) {
  TRecordedPacket& r = NewPacket();
  r.Packet->SetStartCond(Conditions.StartCond);
  r.Packet->SetStartString(Conditions.StartString);
  r.Packet->SetEndCond(Conditions.EndCond);
  r.Packet->SetEndString(Conditions.EndString);
  r.Packet->SetPacketSize(Conditions.PacketSize);
  return r;
}

TRecordedPacket& PacketTest::NewReplyPacket() {
  TRecordedPacket& r = NewPacket();
  r.Packet->SetStartCond(scAnyData);
  r.Packet->SetEndString("\r\n");
  r.Packet->SetEndCond({ecString});
  r.Packet->SetTimeOut(0);
  return r;
}
