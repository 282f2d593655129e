// What happens around the packet events: handler exceptions, handlers that
// pump messages, the dispatch log, and packets and ports that go away.

#include "platform/vcl/Exceptions.h"
#include "tests/support/packet/PacketFixture.h"

using Lines = std::vector<std::string>;

// The first delivery throws; the exception is shown rather than escaping Feed, and the second line
// of the same feed still arrives with the packet still enabled.
TEST_F(PacketTest, HandlerExceptionIsShownAndTheNextLineStillArrives) {
  Port->SetOpen(true);
  TRecordedPacket& r = NewReplyPacket();
  r.Packet->OnStringPacket = [&r](vcl::TObject*, const std::string& Data) {
    r.Lines.push_back(Data);
    if (r.Lines.size() == 1) throw vcl::Exception("handler failed");
  };
  r.Packet->SetEnabled(true);
  Port->Feed("500 first\r\n200 second\r\n");
  EXPECT_EQ(Shown, Lines{"handler failed"});
  EXPECT_EQ(r.Lines, (Lines{"500 first\r\n", "200 second\r\n"}));
  EXPECT_TRUE(r.Packet->Enabled());
}

TEST_F(PacketTest, HandlerPumpingMessagesWhileDataArrivesLosesNoByte) {
  Port->SetOpen(true);
  TRecordedPacket& r = NewReplyPacket();
  bool pumped = false;
  // The handler feeds more bytes from inside the delivery; they must join the buffered "226 two
  // and " in order, giving "226 two and rest of two\r\n".
  r.Packet->OnStringPacket = [&](vcl::TObject*, const std::string& Data) {
    r.Lines.push_back(Data);
    if (pumped) return;
    pumped = true;
    // More bytes arrive, and are serviced, while the handler runs; and the
    // handler enables its packet again itself.
    Port->Feed("rest of two\r\n250 th");
    // Enabling inside the handler, where the packet is disarmed for the delivery, must neither
    // lose "250 th" nor deliver a line twice.
    r.Packet->SetEnabled(true);
    Port->Feed("ree\r\n");
  };
  r.Packet->SetEnabled(true);
  Port->Feed("150 one\r\n226 two and ");
  EXPECT_EQ(r.Lines, (Lines{"150 one\r\n", "226 two and rest of two\r\n", "250 three\r\n"}));
  EXPECT_EQ(Manager()->DataLength(), 0);
}

TEST_F(PacketTest, DispatchLogRecordsThePacketsSteps) {
  Port->SetOpen(true);
  // Logging is on before the packet exists, so every one of its steps is recorded.
  Port->SetLogging(tlOn);
  TRecordedPacket& r = NewReplyPacket();
  r.Packet->SetName("Reply");
  r.Packet->BeginLoading();
  r.Packet->EndLoading();  // forms the label
  r.Packet->SetEnabled(true);
  Port->Feed("200 ok\r\n");

  std::vector<std::pair<int, std::string>> entries;
  TLogEntryHeader header;
  const uint8_t* data = nullptr;
  // Drains the log; data points at header.Length bytes of each entry, and only packet entries are
  // kept with their sub type.
  while (Port->Dispatcher()->TakeLogEntry(header, data))
    if (header.Type == letPacket)
      entries.emplace_back(header.SubType, std::string(reinterpret_cast<const char*>(data), header.Length));
  const std::string label = "Packet:Reply";
  const std::vector<std::pair<int, std::string>> expected = {
      {242, label}, {248, "\r\n"}, {251, label},  // enabled: collecting at once
      {249, label}, {243, label},                 // disarmed for the delivery
      {244, label}, {244, "200 ok\r\n"},          // the string packet
      {242, label}, {248, "\r\n"}, {251, label},  // armed again
  };
  EXPECT_EQ(entries, expected);
}

// Loading ends by arming what was enabled meanwhile, then forming the label:
// the arming's own entry has none yet.
TEST_F(PacketTest, ThePacketsLabelIsFormedAfterTheArmingAtTheEndOfLoading) {
  Port->SetOpen(true);
  Port->SetLogging(tlOn);
  TRecordedPacket& r = NewReplyPacket();
  r.Packet->SetName("Reply");
  r.Packet->BeginLoading();
  r.Packet->SetEnabled(true);
  r.Packet->EndLoading();
  // Disabling after EndLoading logs an entry carrying the label, showing that the label exists by
  // then.
  r.Packet->SetEnabled(false);

  std::vector<std::pair<int, std::string>> entries;
  TLogEntryHeader header;
  const uint8_t* data = nullptr;
  while (Port->Dispatcher()->TakeLogEntry(header, data))
    if (header.Type == letPacket && (header.SubType == 242 || header.SubType == 243))
      entries.emplace_back(header.SubType, std::string(reinterpret_cast<const char*>(data), header.Length));
  const std::vector<std::pair<int, std::string>> expected = {{242, ""}, {243, "Packet:Reply"}};
  EXPECT_EQ(entries, expected);
}

TEST_F(PacketTest, PacketsOfOnePortShareOneManager) {
  TRecordedPacket& a = NewReplyPacket();
  TRecordedPacket& b = NewPacket();
  ASSERT_EQ(PacketManagerList->Count(), 1);
  EXPECT_EQ(Manager()->PacketCount(), 2);

  // Detaching one packet leaves the shared manager with one; freeing the last packet removes the
  // manager from the list.
  a.Packet->SetComPort(nullptr);
  EXPECT_EQ(Manager()->PacketCount(), 1);
  b.Packet.reset();
  EXPECT_EQ(PacketManagerList->Count(), 0);
}

TEST_F(PacketTest, AfterADeliveryEveryPacketSeesTheRestOfTheBuffer) {
  Port->SetOpen(true);
  TRecordedPacket& pair = NewPacket();
  pair.Packet->SetStartString("AB");
  pair.Packet->SetEnabled(true);
  TRecordedPacket& tag = NewPacket();
  tag.Packet->SetStartString("#");
  tag.Packet->SetEnabled(true);
  Port->Feed("zzA");  // kept: "AB" has begun
  // "AB" ends in the new bytes; "#" lies behind it, where the second packet
  // had not looked yet.
  Port->Feed("B#");
  // After "AB" is delivered from the second feed, the "#" behind it is still scanned for the other
  // packet instead of being dropped with the delivered bytes.
  EXPECT_EQ(pair.Lines, Lines{"AB"});
  EXPECT_EQ(tag.Lines, Lines{"#"});
  EXPECT_EQ(Manager()->DataLength(), 0);
}

TEST_F(PacketTest, PacketFreedInItsOwnHandler) {
  Port->SetOpen(true);
  TRecordedPacket& r = NewReplyPacket();
  r.Packet->OnStringPacket = [&r](vcl::TObject*, const std::string& Data) {
    r.Lines.push_back(Data);
    // Freeing the packet inside its own handler stops the delivery: "two" is never delivered, and
    // the manager and the dispatcher's handlers go away.
    r.Packet.reset();
  };
  r.Packet->SetEnabled(true);
  Port->Feed("one\r\ntwo\r\n");
  EXPECT_EQ(r.Lines, Lines{"one\r\n"});
  EXPECT_EQ(PacketManagerList->Count(), 0);
  Port->Feed("three\r\n");  // nobody listens any more
  EXPECT_EQ(Port->Dispatcher()->MethodHandlerCount(), 0u);
}

TEST_F(PacketTest, PortFreedBeforeItsPacket) {
  Port->SetOpen(true);
  TRecordedPacket& r = NewReplyPacket();
  r.Packet->SetEnabled(true);
  Port->Feed("half");
  // Freeing the port first detaches the packet and removes the manager, while the packet keeps its
  // Enabled flag and the buffered "half" is not delivered.
  Port.reset();
  EXPECT_EQ(r.Packet->ComPort(), nullptr);
  EXPECT_EQ(PacketManagerList->Count(), 0);
  EXPECT_TRUE(r.Packet->Enabled());
}

TEST_F(PacketTest, PortClosedInsideAHandler) {
  Port->SetOpen(true);
  TRecordedPacket& r = NewReplyPacket();
  r.Packet->OnStringPacket = [&](vcl::TObject*, const std::string& Data) {
    r.Lines.push_back(Data);
    // Closing inside the handler drops the rest of the feed, so "200 late" is never delivered and
    // the buffer is empty.
    Port->SetOpen(false);
  };
  r.Packet->SetEnabled(true);
  Port->Feed("221 bye\r\n200 late\r\n");
  EXPECT_EQ(r.Lines, Lines{"221 bye\r\n"});
  EXPECT_EQ(Manager()->DataLength(), 0);
  EXPECT_FALSE(Manager()->Attached());
}
