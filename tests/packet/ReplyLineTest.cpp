// The packet as the FTP client uses it: every reply line, up to and
// including carriage return and line feed, whatever way its bytes arrive.

#include "tests/support/packet/PacketFixture.h"

using Lines = std::vector<std::string>;

class ReplyLineTest : public PacketTest {
protected:
  void SetUp() override {
    PacketTest::SetUp();
    Port->SetOpen(true);
    Reply = &NewReplyPacket();
    Reply->Packet->SetEnabled(true);
  }
  TRecordedPacket* Reply = nullptr;
};

TEST_F(ReplyLineTest, LineInThreePiecesIsDeliveredWhole) {
  Port->Feed("220 Service ready");
  Port->Feed("\r");
  EXPECT_TRUE(Reply->Lines.empty());
  Port->Feed("\n");
  EXPECT_EQ(Reply->Lines, Lines{"220 Service ready\r\n"});
  EXPECT_EQ(Reply->Blocks, Reply->Lines);
  EXPECT_TRUE(Reply->Packet->Enabled());
}

TEST_F(ReplyLineTest, LinesArrivingTogetherAreDeliveredInOrderAtOnce) {
  Port->Feed("220-Welcome\r\n220 Ready\r\n331 Pass");
  EXPECT_EQ(Reply->Lines, (Lines{"220-Welcome\r\n", "220 Ready\r\n"}));
  // The start of the third line waits in the manager for the rest.
  EXPECT_EQ(Manager()->DataLength(), 8);
  Port->Feed("word required\r\n");
  EXPECT_EQ(Reply->Lines.back(), "331 Password required\r\n");
  EXPECT_EQ(Manager()->DataLength(), 0);
}

TEST_F(ReplyLineTest, CarriageReturnEndsALineOnlyBeforeLineFeed) {
  Port->Feed("abc\r\r\n");
  Port->Feed("x\ry\r");
  Port->Feed("\r\n");
  EXPECT_EQ(Reply->Lines, (Lines{"abc\r\r\n", "x\ry\r\r\n"}));
}

TEST_F(ReplyLineTest, LineLongerThanTheDispatchRingArrivesWhole) {
  const std::string line = std::string(20000, 'x') + "\r\n";
  for (size_t at = 0; at < line.size(); at += 3000) Port->Feed(line.substr(at, 3000));
  EXPECT_EQ(Reply->Lines, Lines{line});
}

TEST_F(ReplyLineTest, ThousandsOfLinesInOneArrival) {
  // Each delivery is followed by a scan of the rest; a long run of them
  // must neither lose a line nor nest ever deeper.
  std::string burst;
  for (int i = 0; i < 4000; ++i) burst += "\r\n";
  Port->Feed(burst);
  EXPECT_EQ(Reply->Lines, Lines(4000, "\r\n"));
}
