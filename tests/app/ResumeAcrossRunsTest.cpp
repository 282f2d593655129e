// Downloads that outlive the program, as a user meets them: a run ended in
// the middle of a file (killed, as a crash or a power cut ends it, or by
// Exit), then a second run of the same product. The scripted server holds
// the first transfer after a given number of bytes, so that the test knows
// where the first run stands when it ends it.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"
#include "tests/support/verify/MinisignSigner.h"
#include "verify/Crypto.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ftptest::FtpServerOptions;
using ftptest::FtpTestServer;
using ftptest::PatternBytes;
using ftptest::ReadWholeFile;

constexpr size_t kSize = 500000;
constexpr size_t kCut = 200000;
constexpr const char* kWhole = "150;open;data;close;wait:50;reply:226 Transfer complete.";
// The first transfer of a file stops after `cut` bytes and stays open.
std::string Held(size_t cut) {
  return "150;open;data:" + std::to_string(cut) + ";wait:60000;close;reply:226 Transfer complete.";
}

std::string Sha256Hex(const std::string& bytes) {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return HexText(sha.Final());
}

struct TwoRuns {
  FtpServerOptions options;
  kvn7test::TempFolder root{"kvn7acrossruns"};
  std::string a = PatternBytes(kSize, 21);
  std::string b = PatternBytes(70000, 22);
  bool signed_ = false;
  // The file whose first transfer is held, its local name and where.
  std::string held = "a.bin", heldLocal = "a.bin";
  size_t cut = kCut;

  explicit TwoRuns(bool Signed, const std::string& Held_ = "a.bin") : signed_(Signed), held(Held_) {
    if (held == "SHA256SUMS") {
      heldLocal = "SHA256SUMS.new";
      cut = 60;
    }
    options.scripted = true;
    options.scripts.push_back(held + "=" + Held(cut));
    options.scripts.push_back(held + "=" + kWhole);
  }
  fs::path Local(const std::string& name) const { return fs::path(root.Path()) / "Ravelstone" / name; }
  fs::path Record(const std::string& name) const { return Local(".kvn7setup/KVN7/parts/" + name); }

  std::map<std::string, std::string> Env(const FtpTestServer& server) const {
    std::map<std::string, std::string> env{{"KVN7_SERVER", "127.0.0.1:" + server.PortText()}};
    if (signed_) env["KVN7_PUBLIC_KEY"] = verifytest::VendorKey().PublicKeyLine();
    return env;
  }
  void Serve(const FtpTestServer& server) const {
    server.WriteFile("a.bin", a);
    server.WriteFile("b.bin", b);
    if (!signed_) return;
    const std::string sums = Sha256Hex(a) + "  a.bin\n" + Sha256Hex(b) + "  b.bin\n";
    server.WriteFile("SHA256SUMS", sums);
    server.WriteFile("SHA256SUMS.minisig", verifytest::VendorKey().Sign(sums));
  }

  // The first run, ended by `how` ("kill" or "exit") once `cut` bytes of
  // the held file are kept and recorded.
  void FirstRunEnded(const FtpTestServer& server, const std::string& how) {
    kvn7test::ChildProcess program;
    kvn7test::ChildProcess::Options run;
    run.env = {{"KVN7_ROOT", root.Path()}, {"KVN7_FRONTEND", "console"}, {"KVN7_ANSWER", "no"}};
    for (const auto& [name, value] : Env(server)) run.env[name] = value;
    run.keepInputOpen = true;
    run.mergeStderr = true;
    ASSERT_TRUE(program.Start(kvn7test::kProgram, {"KVN7", "E"}, run)) << program.Error();
    program.WriteInput("download\n");
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::error_code error;
    while (!(fs::file_size(Local(heldLocal + ".part"), error) == cut && fs::exists(Record(heldLocal)))) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the part was not kept";
      std::this_thread::sleep_for(20ms);
    }
    if (how == "kill") {
      program.Kill();
      return;
    }
    program.WriteInput("exit\n");
    program.CloseInput();
    const auto status = program.Wait(30s);
    ASSERT_TRUE(status.has_value()) << program.Output();
  }

  std::vector<std::string> LeftOver() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(Local("")))
      if (entry.path().string().find(".part") != std::string::npos && entry.is_regular_file())
        names.push_back(entry.path().string());
    return names;
  }
};

struct EndedRun {
  const char* how;
  bool signed_;
  const char* held;
};

void PrintTo(const EndedRun& run, std::ostream* out) { *out << run.how << " " << run.held; }

class ResumeAcrossRuns : public ::testing::TestWithParam<EndedRun> {};

TEST_P(ResumeAcrossRuns, TheNextRunGoesOnFromThePartKept) {
  TwoRuns runs(GetParam().signed_, GetParam().held);
  FtpTestServer server(runs.options);
  runs.Serve(server);
  runs.FirstRunEnded(server, GetParam().how);
  ASSERT_FALSE(fs::exists(runs.Local("a.bin")));
  const size_t before = server.Commands().size();

  const auto result = kvn7test::RunConsoleProgram(runs.root.Path(), {"KVN7", "E"}, "download\n", runs.Env(server));

  ASSERT_EQ(result.status, 0) << result.output;
  std::vector<std::string> resumed = server.CommandsStartingWith({"SIZE", "REST", "RETR"}, before);
  std::erase_if(resumed, [&](const std::string& line) { return line.rfind("RETR", 0) == 0 && line != "RETR " + runs.held; });
  EXPECT_EQ(resumed,
            (std::vector<std::string>{"SIZE " + runs.held, "REST " + std::to_string(runs.cut), "RETR " + runs.held}))
      << result.output;
  EXPECT_EQ(ReadWholeFile(runs.Local("a.bin")), runs.a);
  EXPECT_EQ(ReadWholeFile(runs.Local("b.bin")), runs.b);
  if (GetParam().signed_) {
    EXPECT_NE(result.output.find("result: received 4 of 4 files; verified"), std::string::npos) << result.output;
  }
  EXPECT_EQ(runs.LeftOver(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(runs.Local(".kvn7setup/KVN7/parts")));
}

// Killed in the middle of a file, plain or under a signed list, or before
// the list has come; ended by Exit in the middle of a file.
INSTANTIATE_TEST_SUITE_P(Ended, ResumeAcrossRuns,
                         ::testing::Values(EndedRun{"kill", false, "a.bin"}, EndedRun{"kill", true, "a.bin"},
                                           EndedRun{"kill", true, "SHA256SUMS"}, EndedRun{"exit", false, "a.bin"}),
                         [](const auto& info) {
                           return std::string(info.param.how) + (info.param.signed_ ? "Signed" : "Plain") +
                                  (std::string(info.param.held) == "a.bin" ? "InAFile" : "BeforeTheList");
                         });

// Killed between the renames of the list's pair in the folder, after a
// verified run of an earlier release: the pair the product trusts is the new
// one whole, and the next run puts the folder's copies right.
TEST(ResumeAcrossRunsPair, KilledBetweenTheRenamesOfThePair) {
  TwoRuns runs(true);
  runs.options.scripts.clear();
  FtpTestServer server(runs.options);
  runs.Serve(server);
  ASSERT_EQ(kvn7test::RunConsoleProgram(runs.root.Path(), {"KVN7", "E"}, "download\n", runs.Env(server)).status, 0);
  runs.a = PatternBytes(kSize, 24);
  runs.Serve(server);
  auto env = runs.Env(server);
  env["LD_PRELOAD"] = std::string(KVN7_BINARY_DIR) + "/libkvn7_file_calls.so";
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  env["KVN7TEST_KILL_AFTER_RENAME"] = "/SHA256SUMS.minisig";

  const auto killed = kvn7test::RunConsoleProgram(runs.root.Path(), {"KVN7", "E"}, "download\n", env);

  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
  const std::string sums = Sha256Hex(runs.a) + "  a.bin\n" + Sha256Hex(runs.b) + "  b.bin\n";
  const std::string trusted = ReadWholeFile(runs.Local(".kvn7setup/KVN7/trusted"));
  EXPECT_NE(trusted.find("list " + std::to_string(sums.size()) + "\n" + sums), std::string::npos) << trusted;
  EXPECT_NE(trusted.find(ReadWholeFile(runs.Local("SHA256SUMS.minisig"))), std::string::npos) << trusted;

  const auto next = kvn7test::RunConsoleProgram(runs.root.Path(), {"KVN7", "E"}, "download\n", runs.Env(server));

  ASSERT_EQ(next.status, 0) << next.output;
  EXPECT_NE(next.output.find("result: received 4 of 4 files; verified"), std::string::npos) << next.output;
  EXPECT_EQ(ReadWholeFile(runs.Local("SHA256SUMS")), sums);
  EXPECT_EQ(ReadWholeFile(runs.Local("a.bin")), runs.a);
  EXPECT_EQ(runs.LeftOver(), std::vector<std::string>{});
}

// A part that the server no longer matches is dropped, and the file is
// fetched whole: a smaller file, a file of another size, a list that gives
// the file another SHA-256.
struct Changed {
  const char* name;
  size_t newSize;
  bool signed_;
};

void PrintTo(const Changed& change, std::ostream* out) { *out << change.name; }

class ChangedOnTheServer : public ::testing::TestWithParam<Changed> {};

TEST_P(ChangedOnTheServer, ThePartIsDroppedAndTheFileFetchedWhole) {
  TwoRuns runs(GetParam().signed_);
  FtpTestServer server(runs.options);
  runs.Serve(server);
  runs.FirstRunEnded(server, "kill");
  runs.a = PatternBytes(GetParam().newSize, 23);
  runs.Serve(server);
  const size_t before = server.Commands().size();

  const auto result = kvn7test::RunConsoleProgram(runs.root.Path(), {"KVN7", "E"}, "download\n", runs.Env(server));

  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(server.CommandsStartingWith({"REST " + std::to_string(kCut)}, before), std::vector<std::string>{})
      << result.output;
  EXPECT_EQ(ReadWholeFile(runs.Local("a.bin")), runs.a);
  EXPECT_EQ(runs.LeftOver(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Server, ChangedOnTheServer,
                         ::testing::Values(Changed{"Smaller", kCut - 1000, false}, Changed{"Larger", kSize + 1000, false},
                                           Changed{"SameSizeNewList", kSize, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// At start, parts last written more than 30 days before today are removed;
// newer ones stay for their file.
TEST(KeptParts, PartsOlderThanThirtyDaysGoAtStart) {
  kvn7test::TempFolder root{"kvn7staleparts"};
  const fs::path folder = fs::path(root.Path()) / "Ravelstone";
  fs::create_directories(folder);
  for (const char* name : {"old.bin.part", "old.bin.part2", "new.bin.part", "notes.partial"}) {
    std::ofstream(folder / name) << "bytes";
  }
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 32);
  fs::last_write_time(folder / "old.bin.part", old);
  fs::last_write_time(folder / "old.bin.part2", old);
  fs::last_write_time(folder / "notes.partial", old);

  const auto result = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "exit\n");

  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_FALSE(fs::exists(folder / "old.bin.part"));
  EXPECT_FALSE(fs::exists(folder / "old.bin.part2"));
  EXPECT_TRUE(fs::exists(folder / "new.bin.part"));
  EXPECT_TRUE(fs::exists(folder / "notes.partial"));
}

// The order of flushes and renames, as the program makes them: every file
// it reports received, and the list and its signature, are flushed before
// their rename and the folder after it, all before the program says so.
TEST(DurableWrites, EachFileIsFlushedBeforeItsRenameAndTheFolderAfter) {
  TwoRuns runs(true);
  runs.options.scripts.clear();
  FtpTestServer server(runs.options);
  runs.Serve(server);
  auto env = runs.Env(server);
  env["LD_PRELOAD"] = std::string(KVN7_BINARY_DIR) + "/libkvn7_file_calls.so";
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";

  const auto result = kvn7test::RunConsoleProgram(runs.root.Path(), {"KVN7", "E"}, "download\n", env);

  ASSERT_EQ(result.status, 0) << result.output;
  const std::string& out = result.output;
  const std::string folder = fs::canonical(runs.Local("")).string();
  const auto at = [&](const std::string& line) { return out.find(line + "\n"); };
  for (const std::string name : {"a.bin", "b.bin"}) {
    SCOPED_TRACE(name);
    const std::string local = folder + "/" + name;
    const size_t flushed = at("filecall: fdatasync " + local + ".part");
    const size_t renamed = at("filecall: rename " + local + ".part -> " + local);
    const size_t folderFlushed = out.find("filecall: fsync " + folder + "\n", renamed);
    const size_t reported = at("status: " + name + " Download completed");
    ASSERT_NE(flushed, std::string::npos) << out;
    ASSERT_NE(renamed, std::string::npos) << out;
    ASSERT_NE(reported, std::string::npos) << out;
    EXPECT_LT(flushed, renamed) << out;
    EXPECT_LT(renamed, folderFlushed) << out;
    EXPECT_LT(folderFlushed, reported) << out;
  }
  // The pair the folder keeps: each flushed, renamed and the folder flushed
  // before the first file is fetched.
  const size_t firstFile = at("filecall: fdatasync " + folder + "/a.bin.part");
  for (const std::string name : {"SHA256SUMS.minisig", "SHA256SUMS"}) {
    SCOPED_TRACE(name);
    const std::string local = folder + "/" + name;
    const size_t flushed = at("filecall: fdatasync " + local + ".new");
    const size_t renamed = at("filecall: rename " + local + ".new -> " + local);
    const size_t folderFlushed = out.find("filecall: fsync " + folder + "\n", renamed);
    ASSERT_NE(flushed, std::string::npos) << out;
    EXPECT_LT(flushed, renamed) << out;
    EXPECT_LT(renamed, folderFlushed) << out;
    EXPECT_LT(folderFlushed, firstFile) << out;
  }
}

// A disk that fills up in the middle of b.bin: the box says so, the file
// received before stays whole, and nothing partial lies under a real name
// or is left as a part.
TEST(DurableWrites, AFullDiskLosesNothingReceivedBefore) {
  TwoRuns runs(false);
  runs.options.scripts.clear();
  runs.b = PatternBytes(300000, 25);
  FtpTestServer server(runs.options);
  runs.Serve(server);
  auto env = runs.Env(server);
  env["LD_PRELOAD"] = std::string(KVN7_BINARY_DIR) + "/libkvn7_file_calls.so";
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  env["KVN7TEST_DISK_FULL_AFTER"] = std::to_string(kSize + 100000);

  const auto result = kvn7test::RunConsoleProgram(runs.root.Path(), {"KVN7", "E"}, "download\n", env);

  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("There is not enough space on the disk"), std::string::npos) << result.output;
  EXPECT_EQ(ReadWholeFile(runs.Local("a.bin")), runs.a);
  EXPECT_FALSE(fs::exists(runs.Local("b.bin")));
  EXPECT_EQ(runs.LeftOver(), std::vector<std::string>{});
}

}  // namespace
