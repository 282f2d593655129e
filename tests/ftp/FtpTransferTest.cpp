// Listings and retrieves over the data connection, in passive and active
// mode, against a real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ftp/FtpListingBuffer.h"
#include "tests/ftp/FtpHarness.h"

namespace ftptest {
namespace {

using FtpTransfer = FtpClientTest;

bool WaitTransferDone(TRecordingClient& c, int ms = 20000) {
  return WaitForStatus(c, fsTransferDone, ms);
}

const char* ModeName(bool passive) { return passive ? "passive" : "active"; }

// A file that arrives in many blocks, over a longer local file: the local
// copy becomes exactly the server's file, with one progress event per block
// and the transfer's end last.
TEST_F(FtpTransfer, BinaryFileArrivesByteIdenticalInBothModes) {
  const std::string content = PatternBytes(300000);
  for (bool passive : {true, false}) {
    SCOPED_TRACE(ModeName(passive));
    FtpTestServer server;
    server.WriteFile("Kelvanor/Setup.exe", content);
    const auto local = server.Scratch() / "SetupKVN7.exe";
    WriteWholeFile(local, std::string(400000, 'x'));
    TRecordingClient c(server, passive);
    ASSERT_TRUE(c.LoginAndWait());
    c.ClearRecords();

    ASSERT_TRUE(c.Client.Retrieve("Kelvanor/Setup.exe", local.string(), rmReplace));
    ASSERT_TRUE(WaitTransferDone(c));
    EXPECT_TRUE(WaitIdle(c));

    EXPECT_EQ(ReadWholeFile(local), content);
    EXPECT_EQ(c.Client.BytesTransferred(), 300000);
    EXPECT_TRUE(c.Errors.empty());
    ASSERT_GE(c.Count(fsProgress), 10);  // 300000 bytes take at least 10 receives
    EXPECT_EQ(c.Statuses.back().Code, fsTransferDone);
    int64_t last = 0;
    for (const TStatus& s : c.Statuses) {
      if (s.Code != fsProgress) continue;
      // Each event reads the running total when it is raised, so the blocks
      // read while the connection closes show the final total.
      EXPECT_GE(s.Bytes, last);
      last = s.Bytes;
    }
    EXPECT_EQ(last, 300000);
    EXPECT_EQ(c.LogCodes, (std::vector<TFtpLogCode>{flDownloading}));
    EXPECT_EQ(c.Client.PendingCommands(), 0);

    const auto sent = server.Commands();
    const std::string expected = passive ? "PASV" : "PORT 127,0,0,1,";
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                            [&](const std::string& s) { return s.rfind(expected, 0) == 0; }));
    EXPECT_EQ(sent.back(), "RETR Kelvanor/Setup.exe");

    // The next file takes a new data connection.
    ASSERT_TRUE(c.Client.ListDir("Kelvanor", false));
    ASSERT_TRUE(WaitForStatus(c, fsDataAvailable));
    EXPECT_EQ(c.Last(fsDataAvailable)->Text, "Setup.exe\r\n");
  }
}

// A file check that takes no block, and gives no verdict, until the test
// lets it: as one does while the hashing thread still reads the part kept.
class HeldCheck : public TFtpFileCheck {
public:
  void KeptPart(const std::string&, std::int64_t) override {}
  char* NextBlock() override { return block_.data(); }
  void BlockWritten(std::size_t Count) override { Seen.append(block_.data(), Count); }
  bool Ready(bool ForVerdict, std::function<void()> Wake) override {
    if (!(ForVerdict ? HoldVerdict : HoldBlocks)) return true;
    ++(ForVerdict ? VerdictAsked : BlockAsked);
    wake_ = std::move(Wake);
    return false;
  }
  std::optional<std::string> Verdict() override {
    ++Verdicts;
    return std::nullopt;
  }
  // Lets blocks (or the verdict) through and wakes the client, as the
  // hashing thread does.
  void Release(bool& Hold) {
    Hold = false;
    if (wake_) std::exchange(wake_, nullptr)();
  }

  bool HoldBlocks = true, HoldVerdict = true;
  int BlockAsked = 0, VerdictAsked = 0, Verdicts = 0;
  std::string Seen;

private:
  std::vector<char> block_ = std::vector<char>(TFtpListingBuffer::BlockSize);
  std::function<void()> wake_;
};

// The client never waits for its file check on its own thread: a block the
// check cannot take stays in the socket, the server's close and final reply
// wait behind it, and the verdict waits for the check; each goes on when
// the check wakes the client, and the file arrives whole, once.
TEST_F(FtpTransfer, ACheckThatIsNotReadyIsNotWaitedFor) {
  const std::string content = PatternBytes(300000, 3);
  FtpTestServer server;
  server.WriteFile("f.bin", content);
  const auto local = server.Scratch() / "f.bin";
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());
  c.ClearRecords();
  HeldCheck check;

  ASSERT_TRUE(c.Client.Retrieve("f.bin", local.string(), rmReplace, &check));
  // The server has sent everything and said so, and the client has asked
  // for a block: nothing is received while the check holds.
  ASSERT_TRUE(PumpUntil([&] {
    return check.BlockAsked > 0 &&
           std::any_of(c.Replies.begin(), c.Replies.end(), [](const std::string& r) { return r.starts_with("226"); });
  }));
  ASSERT_TRUE(PumpPosted());
  EXPECT_TRUE(check.Seen.empty());
  EXPECT_EQ(c.Count(fsProgress), 0);
  EXPECT_FALSE(c.Has(fsTransferDone));
  EXPECT_TRUE(c.Errors.empty());

  check.Release(check.HoldBlocks);
  ASSERT_TRUE(PumpUntil([&] { return check.VerdictAsked > 0; }));
  ASSERT_TRUE(PumpPosted());
  EXPECT_EQ(check.Seen, content);
  EXPECT_EQ(check.Verdicts, 0);
  EXPECT_FALSE(c.Has(fsTransferDone));
  EXPECT_FALSE(std::filesystem::exists(local));

  check.Release(check.HoldVerdict);
  ASSERT_TRUE(WaitTransferDone(c));
  EXPECT_TRUE(WaitIdle(c));
  EXPECT_EQ(ReadWholeFile(local), content);
  EXPECT_EQ(check.Verdicts, 1);
  EXPECT_EQ(c.Count(fsTransferDone), 1);
  EXPECT_TRUE(c.Errors.empty());
}

TEST_F(FtpTransfer, AppendAndRestartModes) {
  const std::string content = PatternBytes(5000, 7);
  struct Case {
    const char* name;
    TFtpRetrieveMode mode;
    std::string local;      // the local file before the retrieve
    int64_t restartAt;      // RestartPosition before the retrieve
    std::string rest;       // the REST command expected, "" for none
    int64_t restartAfter;   // RestartPosition after the retrieve
    std::string result;     // the local file afterwards
    TFtpLogCode log;
  } cases[] = {
      {"append", rmAppend, "local:", 0, "", 0, "local:" + content, flDownloading},
      // Resuming past the local file's end would leave a hole: it resumes
      // at the local size instead.
      {"restart beyond the local size", rmRestart, content.substr(0, 600), 1000, "REST 600", 600,
       content, flRestarting},
      {"restart inside the local file", rmRestart, content.substr(0, 600), 300, "REST 300", 300,
       content, flRestarting},
      {"restart from a missing file", rmRestart, "", -5, "REST 0", 0, content, flRestarting},
      {"any other mode restarts", static_cast<TFtpRetrieveMode>(7), content.substr(0, 100), 100,
       "REST 100", 100, content, flRestarting},
  };
  FtpTestServer server;
  server.WriteFile("f.bin", content);
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto local = server.Scratch() / "f.bin";
    std::filesystem::remove(local);
    if (!test.local.empty()) WriteWholeFile(local, test.local);
    c.Client.SetRestartPosition(test.restartAt);
    c.ClearRecords();
    const std::size_t sentBefore = server.Commands().size();

    ASSERT_TRUE(c.Client.Retrieve("f.bin", local.string(), test.mode));
    ASSERT_TRUE(WaitTransferDone(c));
    EXPECT_TRUE(WaitIdle(c));

    EXPECT_EQ(ReadWholeFile(local), test.result);
    EXPECT_EQ(c.Client.RestartPosition(), test.restartAfter);
    EXPECT_EQ(c.LogCodes, (std::vector<TFtpLogCode>{test.log}));
    const auto sent = server.Commands();
    const std::vector<std::string> mine(sent.begin() + static_cast<long>(sentBefore), sent.end());
    std::vector<std::string> expected{"TYPE I", "PASV"};
    if (!test.rest.empty()) expected.push_back(test.rest);
    expected.push_back("RETR f.bin");
    EXPECT_EQ(mine, expected);
  }
}

// Files over 2 GiB: sizes, progress and REST count beyond 32 bits. The
// server's file is sparse; the client receives all of it for real.
TEST_F(FtpTransfer, FilesBeyondTwoGigabytes) {
  const uint64_t size = (uint64_t{1} << 31) + 123457;
  const std::string tail = PatternBytes(4096, 3);
  FtpTestServer server;
  // The server's file is sparse, but the received copy is written in full.
  if (std::filesystem::space(server.Scratch()).available < size + (uint64_t{512} << 20))
    GTEST_SKIP() << "needs " << (size >> 20) << " MiB free in " << server.Scratch();
  server.WriteSparseFile("big.bin", size, tail);
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());

  const auto local = server.Scratch() / "big.bin";
  ASSERT_TRUE(c.Client.Retrieve("big.bin", local.string(), rmReplace));
  ASSERT_TRUE(WaitTransferDone(c, 240000));
  EXPECT_TRUE(WaitIdle(c));
  EXPECT_TRUE(c.Errors.empty());
  EXPECT_EQ(c.Client.BytesTransferred(), static_cast<int64_t>(size));
  EXPECT_EQ(c.Last(fsProgress)->Bytes, static_cast<int64_t>(size));
  EXPECT_EQ(std::filesystem::file_size(local), size);
  {
    std::ifstream in(local, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - tail.size()));
    std::string end(tail.size(), '\0');
    in.read(end.data(), static_cast<std::streamsize>(end.size()));
    EXPECT_EQ(end, tail);
  }

  // Resume beyond 2 GiB: only the rest comes.
  const uint64_t offset = (uint64_t{1} << 31) + 1000;
  std::filesystem::resize_file(local, offset);
  c.Client.SetRestartPosition(static_cast<int64_t>(offset));
  c.ClearRecords();
  ASSERT_TRUE(c.Client.Retrieve("big.bin", local.string(), rmRestart));
  ASSERT_TRUE(WaitTransferDone(c));
  EXPECT_TRUE(WaitIdle(c));
  EXPECT_EQ(server.Commands().end()[-2], "REST 2147484648");
  EXPECT_EQ(c.Client.BytesTransferred(), static_cast<int64_t>(size - offset));
  EXPECT_EQ(std::filesystem::file_size(local), size);
  std::filesystem::remove(local);
}

TEST_F(FtpTransfer, ListingsLongerThanOneBlockArriveWhole) {
  for (bool passive : {true, false}) {
    SCOPED_TRACE(ModeName(passive));
    FtpServerOptions options;
    options.listingSize = 200000;
    FtpTestServer server(options);
    TRecordingClient c(server, passive);
    ASSERT_TRUE(c.LoginAndWait());

    ASSERT_TRUE(c.Client.ListDir("", false));
    ASSERT_TRUE(WaitForStatus(c, fsDataAvailable));
    const std::string& text = c.Last(fsDataAvailable)->Text;
    ASSERT_EQ(text.size(), 200000u);
    EXPECT_EQ(text.substr(0, 17), "file0000000.bin\r\n");
    EXPECT_EQ(text.substr(199988), "file0003572.");  // generated names, cut at 200000
    EXPECT_EQ(c.Client.BytesTransferred(), 200000);
  }
}

TEST_F(FtpTransfer, ListingOverTheLimitIsReportedNotDelivered) {
  FtpServerOptions options;
  options.listingSize = static_cast<long long>(TCustomFtpClient::MaxListingSize) + 1;
  FtpTestServer server(options);
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());

  ASSERT_TRUE(c.Client.ListDir("", true));
  ASSERT_TRUE(PumpUntil([&] { return !c.Errors.empty(); }, 60000));
  EXPECT_EQ(c.Errors[0].Code, 8);
  EXPECT_EQ(c.Errors[0].Text, "Listing longer than 67108864 bytes; nothing delivered");
  EXPECT_EQ(c.Client.State(), TFtpState::Idle);
  // What is left of the listing, and the server's reply to it, came before.
  EXPECT_TRUE(RoundTrip(c));
  EXPECT_FALSE(c.Has(fsDataAvailable));
}

// The 227 reply names a host; the data connection goes to the control
// connection's peer all the same.
TEST_F(FtpTransfer, PassiveConnectsToTheControlPeerNotTheAnnouncedHost) {
  FtpServerOptions options;
  options.masquerade = "192.0.2.7";
  FtpTestServer server(options);
  server.WriteFile("a.bin", "abc");
  TRecordingClient c(server);
  ASSERT_TRUE(c.LoginAndWait());

  const auto local = server.Scratch() / "a.bin";
  ASSERT_TRUE(c.Client.Retrieve("a.bin", local.string(), rmReplace));
  ASSERT_TRUE(WaitTransferDone(c));
  EXPECT_EQ(ReadWholeFile(local), "abc");
  EXPECT_TRUE(std::any_of(c.Replies.begin(), c.Replies.end(), [](const std::string& r) {
    return r.rfind("227 ", 0) == 0 && r.find("(192,0,2,7,") != std::string::npos;
  }));
}

TEST_F(FtpTransfer, PassiveReplyParsing) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"227 Entering Passive Mode (192,168,1,2,19,137)\r\n", "192.168.1.2", 5001},
      {"227 Entering Passive Mode 192,168,1,2,19,137\r\n", "192.168.1.2", 5001},  // no brackets
      // A port that cannot be read is none (0): no connection is made.
      {"227 Entering Passive Mode (192,168,1,2)\r\n", "192.168.1.2", 0},  // no port bytes
      {"227 (10,0,0,1,x,5)\r\n", "10.0.0.1", 0},                          // not a number
      {"227 (10,0,0,1,5,)\r\n", "10.0.0.1", 0},                           // an empty number
      {"227 (10,0,0,1,300,1)\r\n", "10.0.0.1", 0},                        // not a byte
      {"227 (10,0,0,1,1,2,3)\r\n", "10.0.0.1", 0},                        // seven numbers
      {"227 (1,2,3,4,999999999999999999999,1)\r\n", "1.2.3.4", 0},  // too big to read
      {"227 Entering Passive Mode\r\n", "", 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    const TPassiveReply reply = ParsePassiveReply(test.text);
    EXPECT_EQ(reply.Host, test.host);
    EXPECT_EQ(reply.Port, test.port);
  }
}

// A 229 reply's port, or 0 (none) for any reply that does not give one.
TEST(FtpReplyTexts, ExtendedPassiveReplyParsing) {
  const std::string longPort = "229 (|||" + std::string(5000, '7') + "|)\r\n";
  const struct {
    std::string text;
    uint16_t port;
  } cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)\r\n", 6446},
      {"229 (!!!65535!)\r\n", 65535},
      {"229 (|||0|)\r\n", 0},
      {"229 (|||65536|)\r\n", 0},
      {longPort, 0},
      {"229 Entering Extended Passive Mode |||6446|\r\n", 0},  // no brackets
      {"229 (|||64x46|)\r\n", 0},
      {"229 (||6446|)\r\n", 0},
      {"229 (1116441)\r\n", 0},  // a digit is no delimiter
  };
  for (const auto& test : cases) EXPECT_EQ(ParseExtendedPassiveReply(test.text), test.port) << test.text.substr(0, 40);
}

TEST(FtpReplyTexts, AnnouncedSizeOfAPreliminaryReply) {
  struct Case {
    const char* text;
    int64_t size;
  } cases[] = {
      {"150 Opening BINARY mode data connection for a.bin (200000 bytes).\r\n", 200000},
      {"125 Data connection already open (0 bytes)\r\n", 0},
      {"150 Here (comes) the file (12 bytes)", 12},
      {"150 Opening data connection.\r\n", -1},
      {"150 (bytes)", -1},
      {"150 (-5 bytes)", -1},
      {"150 (12x bytes)", -1},
      {"150 (99999999999999999999999 bytes)", -1},  // no number fits: none announced
  };
  for (const Case& test : cases) EXPECT_EQ(AnnouncedSize(test.text), test.size) << test.text;
}

}  // namespace
}  // namespace ftptest
