// Broken transfers as a user meets them: the program with the console front
// end against a scripted server that breaks one file in a given way and in a
// given order of replies, data, closes and resets. Whatever the order, the
// broken file gets one error box and is not kept (an earlier copy stays as
// it was), and the next file arrives whole.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ftp/FtpTestServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ftptest::FtpServerOptions;
using ftptest::FtpTestServer;
using ftptest::PatternBytes;
using ftptest::ReadWholeFile;

constexpr size_t kBrokenSize = 200000;

using kvn7test::CountOf;

// One unattended run of the program in English, the question answered no,
// without retries: a broken file fails at its first attempt.
kvn7test::ConsoleRunResult RunProgram(const kvn7test::TempFolder& root, const FtpTestServer& server,
                                      const std::string& input) {
  return kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, input,
                                     {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}, {"KVN7_RETRIES", "0"}});
}

std::vector<std::string> Retrieves(const FtpTestServer& server) {
  std::vector<std::string> found;
  for (const std::string& line : server.Commands())
    if (line.rfind("RETR ", 0) == 0) found.push_back(line.substr(5));
  return found;
}

struct Breakage {
  const char* name;
  const char* script;  // the steps of RETR a.bin
};

// Each way a.bin can break, with the order of events the server plays.
const Breakage kBreakages[] = {
    {"EarlyCloseThen426", "150;open;data:50000;close;wait:300;reply:426 Connection closed, transfer aborted."},
    {"Reply426BeforeDataEnds", "150;open;data:50000;wait:100;reply:426 Transfer aborted.;wait:300;data:50000;close"},
    {"ResetMidFileThen426", "150;open;data:50000;reset;wait:300;reply:426 Connection reset."},
    {"Reply426ThenReset", "150;open;data:50000;reply:426 Connection reset.;wait:300;reset"},
    {"Reply550After150", "150;open;wait:100;reply:550 Cannot read the file.;wait:300;close"},
    {"Reply226BeforeDataComplete", "150;open;data:50000;reply:226 Transfer complete.;wait:300;data:30000;close"},
    {"MoreBytesThanAnnounced", "150:150000;open;data;close;wait:100;reply:226 Transfer complete."},
    {"FewerBytesThanAnnounced", "150:250000;open;data;close;wait:100;reply:226 Transfer complete."},
    {"CloseWithoutFinalReplyThen550", "150;open;data;close;wait:300;reply:550 Disk error while sending."},
};

void PrintTo(const Breakage& breakage, std::ostream* out) { *out << breakage.name; }

class BrokenTransfer : public testing::TestWithParam<std::tuple<Breakage, bool>> {};

TEST_P(BrokenTransfer, OneBoxTheEarlierCopyStaysAndTheNextFileArrivesWhole) {
  const auto& [breakage, passive] = GetParam();
  FtpServerOptions options;
  options.scripted = true;
  options.scripts = {std::string("a.bin=") + breakage.script};
  FtpTestServer server(options);
  const std::string good = PatternBytes(300000, 5);
  server.WriteFile("a.bin", PatternBytes(kBrokenSize, 4));
  server.WriteFile("b.bin", good);
  kvn7test::TempFolder root{"kvn7broken"};
  const fs::path folder = fs::path(root.Path()) / "Ravelstone";
  fs::create_directories(folder);
  const std::string earlier = "the copy from an earlier run";
  std::ofstream(folder / "a.bin", std::ios::binary) << earlier;

  const auto run = RunProgram(root, server, passive ? "download\n" : "passive\ndownload\n");

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error:"), 1) << run.output;
  EXPECT_EQ(ReadWholeFile(folder / "a.bin"), earlier);
  EXPECT_EQ(ReadWholeFile(folder / "b.bin"), good);
  EXPECT_EQ(CountOf(run.output, "Memo1+ b.bin"), 1) << run.output;
  EXPECT_EQ(CountOf(run.output, "Memo1+ a.bin"), 0) << run.output;
  EXPECT_EQ(Retrieves(server), (std::vector<std::string>{"a.bin", "b.bin"}));
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().extension().string().find(".part"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Orders, BrokenTransfer,
                         testing::Combine(testing::ValuesIn(kBreakages), testing::Bool()),
                         [](const testing::TestParamInfo<BrokenTransfer::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Passive" : "Active");
                         });

// The same file is whole whichever of the final reply and the data
// connection's close comes first.
class CompleteTransfer : public testing::TestWithParam<const char*> {};

TEST_P(CompleteTransfer, IsReceivedInEitherOrder) {
  FtpServerOptions options;
  options.scripted = true;
  options.defaultScript = GetParam();
  FtpTestServer server(options);
  const std::string bytes = PatternBytes(kBrokenSize, 6);
  server.WriteFile("a.bin", bytes);
  kvn7test::TempFolder root{"kvn7order"};

  const auto run = RunProgram(root, server, "download\n");

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error:"), 0) << run.output;
  EXPECT_EQ(ReadWholeFile(fs::path(root.Path()) / "Ravelstone" / "a.bin"), bytes);
  EXPECT_EQ(CountOf(run.output, "Memo1+ a.bin"), 1) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Orders, CompleteTransfer,
                         testing::Values("150;open;data;close;wait:300;reply:226 Transfer complete.",
                                         "150;open;data;reply:226 Transfer complete.;wait:300;close",
                                         "150;open;data:100000;reply:226 Transfer complete.;wait:300;data;close",
                                         "125;open;data;close;wait:300;reply:250 Done."));

// A third party that reaches the active-mode listening port before the
// server is turned away; the server's file arrives.
TEST(ActiveMode, AConnectionFromAnotherAddressIsRefused) {
  FtpServerOptions options;
  options.scripted = true;
  options.defaultScript = "intrude;150;open;data;close;wait:100;reply:226 Transfer complete.";
  FtpTestServer server(options);
  const std::string bytes = PatternBytes(100000, 8);
  server.WriteFile("a.bin", bytes);
  kvn7test::TempFolder root{"kvn7intruder"};

  const auto run = RunProgram(root, server, "passive\ndownload\n");

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error:"), 0) << run.output;
  EXPECT_EQ(ReadWholeFile(fs::path(root.Path()) / "Ravelstone" / "a.bin"), bytes);
}

// Every third file is refused while the server closes its passive listener,
// so that a refusal and a failed data connection can both be seen: each
// name is asked for once, each refused file gets one box, and every other
// file is received and listed. Nothing empty is left behind.
TEST(RefusedFiles, EachGetsOneBoxAndTheQueueStaysInStep) {
  FtpServerOptions options;
  options.scripted = true;
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) {
    const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i) + ".bin";
    names.push_back(name);
    if (i % 3 == 2) options.scripts.push_back(name + "=closelisten;wait:50;reply:550 No such file.");
  }
  FtpTestServer server(options);
  for (size_t i = 0; i < names.size(); ++i) server.WriteFile(names[i], PatternBytes(1000 + i, static_cast<unsigned>(i)));
  kvn7test::TempFolder root{"kvn7refused"};
  const fs::path folder = fs::path(root.Path()) / "Ravelstone";

  const auto run = RunProgram(root, server, "download\n");

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(Retrieves(server), names);
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error:"), 10) << run.output;
  // Each with the server's reason, not the failed data connection's.
  EXPECT_EQ(CountOf(run.output, "dialog: [FTP Error: 550] 550 No such file."), 10) << run.output;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool refused = i % 3 == 2;
    EXPECT_EQ(fs::exists(folder / names[i]), !refused) << names[i];
    if (!refused) {
      EXPECT_EQ(ReadWholeFile(folder / names[i]), PatternBytes(1000 + i, static_cast<unsigned>(i))) << names[i];
    }
    EXPECT_EQ(CountOf(run.output, "Memo1+ " + names[i]), refused ? 0 : 1) << names[i];
  }
}

}  // namespace
