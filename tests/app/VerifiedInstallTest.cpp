// Verified installs from the user's side: the program with the console
// front end against a real FTP server whose product folder carries a
// checksum list signed at test time with Debian's minisign. Each case
// checks the exit status, what is on disk, which files were fetched and
// whether the installer ran.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/app/ConsoleProgram.h"
#include "tests/support/ftp/FtpTestServer.h"
#include "tests/support/verify/MinisignSigner.h"
#include "verify/Crypto.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using verifytest::OtherKey;
using verifytest::VendorKey;
using ftptest::FtpTestServer;
using ftptest::PatternBytes;
using ftptest::ReadWholeFile;

// An installer that leaves a marker in the folder it runs in.
const std::string kInstaller = "#!/bin/sh\necho installed > installer-ran\n";
const std::string kQuestion = "dialog: [Confirmation] Required files had been completely downloaded";
const std::string kNotVerified = "The product's files could not be verified";
const std::string kStoppedUnverified = "stopped: the product's files could not be verified; not verified";

std::string Sha256Hex(const std::string& bytes) {
  TSha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return HexText(sha.Final());
}

// The product folder as the vendor publishes it, before a case spoils it.
struct Product {
  std::map<std::string, std::string> files = {{"Setup.exe", kInstaller},
                                              {"Kelvanor.dat", PatternBytes(300000, 7)}};
  std::string sums;
  std::optional<std::string> signature;

  Product() { Publish(); }

  // The list and its signature for the files as they are; without a
  // trusted comment, minisign's own (the time now).
  void Publish(const std::string& trustedComment = "") {
    sums.clear();
    for (const auto& [name, bytes] : files) sums += Sha256Hex(bytes) + "  " + name + "\n";
    signature = VendorKey().Sign(sums, false, trustedComment);
  }

  void ServeFrom(const FtpTestServer& server) const {
    for (const auto& [name, bytes] : files) server.WriteFile("KVN7_program/" + name, bytes);
    if (!sums.empty()) server.WriteFile("KVN7_program/SHA256SUMS", sums);
    if (signature) server.WriteFile("KVN7_program/SHA256SUMS.minisig", *signature);
  }

  // What a local file should hold.
  std::string Served(const std::string& local) const {
    if (local == "SHA256SUMS") return sums;
    if (local == "SHA256SUMS.minisig") return signature.value_or("");
    return files.at(local == "SetupKVN7.exe" ? "Setup.exe" : local);
  }
};

enum class KeySetting { None, Line, File };

struct VerifyCase {
  const char* name;
  KeySetting key;
  std::function<void(Product&)> spoil;  // what differs from the vendor's folder
  int status;
  bool installed;
  std::vector<std::string> fetched;  // the first RETR names, in order
  bool fetchedOnly;                  // and no other RETR
  std::vector<std::string> kept;     // local files that hold the product's own bytes
  std::vector<std::string> absent;   // local files that must not exist
  std::string resultEnd;             // how the result line ends
  std::string shown;                 // a line the console shows ("" none)
};

// A file beside the installer that its bare name would find first; it must
// never be what runs.
const std::string kBareNameFile = "#!/bin/sh\necho bare name > installer-ran\n";

void WriteProgram(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, fs::perms::owner_all);
}

// An earlier local copy of Kelvanor.dat, which a refused file leaves alone.
const std::string kEarlierCopy = "the earlier copy";

const std::vector<std::string> kAll = {"SetupKVN7.exe", "Kelvanor.dat", "SHA256SUMS", "SHA256SUMS.minisig"};
const std::vector<std::string> kListFirst = {"SHA256SUMS.minisig", "SHA256SUMS"};
// Kelvanor.dat keeps its earlier copy (checked for every case that does not keep it).
const std::vector<std::string> kNothingKept = {"SetupKVN7.exe", "SHA256SUMS"};

// When a file failed, the question is a warning whose default is No, and an
// unattended run answers it No: nothing is installed then.
const VerifyCase kCases[] = {
    {"SignedAndWhole", KeySetting::Line, [](Product&) {}, 0, true, kListFirst, false, kAll, {},
     "received 4 of 4 files; verified", ""},
    {"LegacySignature", KeySetting::File, [](Product& p) { p.signature = VendorKey().Sign(p.sums, true); }, 0, true,
     kListFirst, false, kAll, {}, "received 4 of 4 files; verified", ""},
    {"TamperedFileAndAnUnlistedOne", KeySetting::Line,
     [](Product& p) {
       p.files["Kelvanor.dat"][1000] ^= 1;
       p.files["extra.bin"] = "not in the list";
     },
     1, false, kListFirst, false, {"SetupKVN7.exe"}, {"extra.bin"}, "verified",
     "dialog: [FTP Error: -154] Kelvanor.dat does not match the checksum list"},
    {"TamperedInstaller", KeySetting::Line, [](Product& p) { p.files["Setup.exe"] += "rm -rf ~\n"; }, 1, false,
     kListFirst, false, {"Kelvanor.dat"}, {"SetupKVN7.exe"}, "failed: Setup.exe (FTP Error: -154); verified",
     "dialog: [FTP Error: -154] Setup.exe does not match the checksum list"},
    {"ListChangedAfterSigning", KeySetting::Line, [](Product& p) { p.sums += Sha256Hex("evil") + "  evil.exe\n"; },
     1, false, kListFirst, true, {}, kNothingKept, kStoppedUnverified,
     kNotVerified + ": SHA256SUMS: the signature does not match"},
    {"SignatureFromAnotherKey", KeySetting::Line, [](Product& p) { p.signature = OtherKey().Sign(p.sums); }, 1,
     false, {"SHA256SUMS.minisig"}, true, {}, kNothingKept, kStoppedUnverified, "signed with another key"},
    {"AlteredTrustedComment", KeySetting::Line,
     [](Product& p) { p.signature->replace(p.signature->find("file:signed"), 11, "file:SIGNED"); }, 1, false,
     {"SHA256SUMS.minisig"}, true, {}, kNothingKept, kStoppedUnverified, "the trusted comment was altered"},
    {"MissingSignatureWithAKey", KeySetting::Line, [](Product& p) { p.signature.reset(); }, 1, false, {}, true, {},
     kNothingKept, kStoppedUnverified, kNotVerified + ": the product folder has no SHA256SUMS.minisig"},
    {"NoListWithAKey", KeySetting::Line,
     [](Product& p) {
       p.sums.clear();
       p.signature.reset();
     },
     1, false, {}, true, {}, kNothingKept, kStoppedUnverified, kNotVerified + ": the product folder has no SHA256SUMS"},
    {"ListWithoutAKeyWhole", KeySetting::None, [](Product& p) { p.signature.reset(); }, 0, true, {"SHA256SUMS"},
     false, {"SetupKVN7.exe", "Kelvanor.dat", "SHA256SUMS"}, {},
     "received 3 of 3 files; checked against an unsigned checksum list", ""},
    {"ListWithoutAKeyDamagedFile", KeySetting::None, [](Product& p) { p.files["Kelvanor.dat"].pop_back(); }, 1, false,
     {"SHA256SUMS"}, false, {"SetupKVN7.exe", "SHA256SUMS"}, {}, "checked against an unsigned checksum list",
     "Kelvanor.dat does not match the checksum list"},
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

bool WaitForFile(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  return fs::exists(path);
}

std::vector<std::string> Retrieved(const FtpTestServer& server) {
  std::vector<std::string> names;
  for (const std::string& line : server.Commands())
    if (line.rfind("RETR ", 0) == 0) names.push_back(line.substr(5));
  return names;
}

// The program's last "result: " line.
std::string ResultLine(const std::string& output) {
  const size_t start = output.rfind("\nresult: ");
  if (start == std::string::npos) return "";
  return output.substr(start + 1, output.find('\n', start + 1) - start - 1);
}

class VerifiedRun : public testing::Test {
protected:
  std::map<std::string, std::string> Environment(const FtpTestServer& server, KeySetting key) const {
    std::map<std::string, std::string> env = {{"KVN7_SERVER", "127.0.0.1:" + server.PortText()},
                                              {"KVN7_ANSWER", "yes"}};
    if (key == KeySetting::Line) env["KVN7_PUBLIC_KEY"] = VendorKey().PublicKeyLine();
    if (key == KeySetting::File) env["KVN7_PUBLIC_KEY"] = VendorKey().PublicKeyFile();
    return env;
  }
  // With the vendor's key, the install question answered No: a run that
  // keeps what it verified and starts nothing.
  std::map<std::string, std::string> KeptRunEnvironment(const FtpTestServer& server) const {
    std::map<std::string, std::string> env = Environment(server, KeySetting::Line);
    env["KVN7_ANSWER"] = "no";
    return env;
  }
  fs::path Local(const std::string& name) const { return fs::path(root.Path()) / "Ravelstone" / name; }

  kvn7test::TempFolder root{"kvn7verify"};
};

class VerifiedInstall : public VerifiedRun, public testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifiedInstall, KeepsOnlyWhatTheListVouchesFor) {
  const VerifyCase& c = GetParam();
  Product product;
  c.spoil(product);
  FtpTestServer server;
  product.ServeFrom(server);
  fs::create_directories(Local(""));
  std::ofstream(Local("Kelvanor.dat"), std::ios::binary) << kEarlierCopy;
  WriteProgram(Local("SetupKVN7"), kBareNameFile);

  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", Environment(server, c.key));

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, c.status) << run.output;
  const std::string result = ResultLine(run.output);
  EXPECT_TRUE(!result.empty() && result.ends_with(c.resultEnd)) << result << "\n" << run.output;
  if (!c.shown.empty()) {
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
  }
  std::vector<std::string> retrieved = Retrieved(server);
  if (!c.fetchedOnly && retrieved.size() > c.fetched.size()) retrieved.resize(c.fetched.size());
  EXPECT_EQ(retrieved, c.fetched) << run.output;
  for (const std::string& name : c.kept) EXPECT_TRUE(ReadWholeFile(Local(name)) == product.Served(name)) << name;
  for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(Local(name))) << name;
  // A file that was not kept leaves its earlier copy and no temporary file.
  if (std::find(c.kept.begin(), c.kept.end(), "Kelvanor.dat") == c.kept.end()) {
    EXPECT_EQ(ReadWholeFile(Local("Kelvanor.dat")), kEarlierCopy);
  }
  for (const auto& entry : fs::directory_iterator(Local(""))) {
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    EXPECT_FALSE(entry.path().string().ends_with(".new")) << entry.path();
  }

  EXPECT_EQ(run.output.find(kQuestion) != std::string::npos, c.installed) << run.output;
  if (c.installed) {
    ASSERT_TRUE(WaitForFile(Local("installer-ran"), 10s));
    std::this_thread::sleep_for(100ms);  // the marker's line is written whole
    EXPECT_EQ(ReadWholeFile(Local("installer-ran")), "installed\n") << "the installer that was verified runs";
  } else {
    EXPECT_FALSE(fs::exists(Local("installer-ran")));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifiedInstall, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<VerifyCase>& info) { return info.param.name; });

// Two servers with the same signed release; the first serves a file that
// the list refuses: that file comes whole from the second, nothing else is
// fetched there, the result names where each file came from, and the
// verified installer runs.
TEST_F(VerifiedRun, AFileTheListRefusesOnTheFirstServerComesWholeFromTheSecond) {
  Product product;
  FtpTestServer first, second;
  product.ServeFrom(first);
  product.ServeFrom(second);
  std::string tampered = product.files["Kelvanor.dat"];
  tampered[1000] ^= 1;
  first.WriteFile("KVN7_program/Kelvanor.dat", tampered);
  std::map<std::string, std::string> env = Environment(first, KeySetting::Line);
  const std::string one = "127.0.0.1:" + first.PortText(), two = "127.0.0.1:" + second.PortText();
  env["KVN7_SERVER"] = one + "," + two;

  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env);

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("dialog: [FTP Error:"), std::string::npos) << run.output;
  const std::string result = ResultLine(run.output);
  EXPECT_TRUE(result.starts_with("result: received 4 of 4 files: ") && result.ends_with("; verified")) << result;
  for (const std::string& part : {"SHA256SUMS.minisig from " + one, "SHA256SUMS from " + one,
                                  "Setup.exe from " + one, "Kelvanor.dat from " + two})
    EXPECT_NE(result.find(part), std::string::npos) << part << "\n" << result;
  const std::vector<std::string> fromFirst = Retrieved(first);
  EXPECT_NE(std::find(fromFirst.begin(), fromFirst.end(), "Kelvanor.dat"), fromFirst.end());
  EXPECT_EQ(Retrieved(second), (std::vector<std::string>{"Kelvanor.dat"}));
  for (const std::string& line : second.Commands()) EXPECT_NE(line.rfind("REST ", 0), 0u) << line;
  for (const std::string& name : kAll) EXPECT_TRUE(ReadWholeFile(Local(name)) == product.Served(name)) << name;
  EXPECT_NE(run.output.find("status: Connected to mirror 2 (127.0.0.1)"), std::string::npos) << run.output;
  ASSERT_TRUE(WaitForFile(Local("installer-ran"), 10s));
}

// The first server's list was changed after signing: that server is left,
// and the run starts again on the second, whose release verifies.
TEST_F(VerifiedRun, AServerWhoseListFailsIsLeftForTheNextOne) {
  Product product;
  FtpTestServer first, second;
  product.ServeFrom(first);
  product.ServeFrom(second);
  first.WriteFile("KVN7_program/SHA256SUMS", product.sums + Sha256Hex("evil") + "  evil.exe\n");
  std::map<std::string, std::string> env = Environment(first, KeySetting::Line);
  env["KVN7_SERVER"] = "127.0.0.1:" + first.PortText() + ", 127.0.0.1:" + second.PortText();

  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env);

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("dialog: [FTP Error:"), std::string::npos) << run.output;
  EXPECT_EQ(ResultLine(run.output), "result: received 4 of 4 files; verified") << run.output;
  EXPECT_EQ(Retrieved(first), kListFirst);
  EXPECT_EQ(Retrieved(second).size(), 4u);
  for (const std::string& name : kAll) EXPECT_TRUE(ReadWholeFile(Local(name)) == product.Served(name)) << name;
  ASSERT_TRUE(WaitForFile(Local("installer-ran"), 10s));
}

// "Install Program" trusts the last verified list on disk: an installer
// changed since is refused, an unchanged one runs.
TEST_F(VerifiedRun, InstallProgramRefusesAnInstallerChangedAfterTheVerifiedRun) {
  Product product;
  FtpTestServer server;
  product.ServeFrom(server);
  const std::map<std::string, std::string> env = KeptRunEnvironment(server);
  const auto verified = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env);
  ASSERT_EQ(verified.status, 0) << verified.output;
  ASSERT_EQ(ReadWholeFile(Local("SetupKVN7.exe")), kInstaller);

  std::ofstream(Local("SetupKVN7.exe"), std::ios::app) << "echo changed\n";
  const auto refused = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "install\n", env);
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("The installer does not match the last verified checksum list; it was not started. / "
                                "SetupKVN7.exe does not match the checksum list"),
            std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(Local("installer-ran")));

  std::ofstream(Local("SetupKVN7.exe"), std::ios::binary | std::ios::trunc) << kInstaller;
  const auto installed = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "install\n", env);
  EXPECT_EQ(installed.status, 0) << installed.output;
  EXPECT_TRUE(WaitForFile(Local("installer-ran"), 10s));
}

// "Install Program" hashes the installer on the hashing thread: the window
// takes the next line while a large installer is checked, and Exit ends the
// program before any verdict. The installer (sparse, 6 GiB, which takes
// seconds to hash) would be refused; here it is neither refused nor run.
TEST_F(VerifiedRun, ExitWorksWhileInstallProgramChecksTheInstaller) {
  Product product;
  FtpTestServer server;
  product.ServeFrom(server);
  const std::map<std::string, std::string> env = KeptRunEnvironment(server);
  ASSERT_EQ(kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env).status, 0);
  fs::resize_file(Local("SetupKVN7.exe"), std::uintmax_t{6} << 30);

  const auto run = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "install\nexit\n", env);

  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_NE(run.output.find("status: SetupKVN7.exe Checking the local copy..."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("does not match"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(Local("installer-ran")));
}

// A verified run, then a second one served what must not replace it: an
// older release, another product's, a signature without a time, another
// key's, a list changed after signing. The second run stops before it
// fetches more than it needs to refuse; the pair and the installer of the
// first stay, and "Install Program" still starts the installer that was
// verified, never a file its bare name would find.
const std::string kSignedJune2026 = "timestamp:1780358400\tfile:SHA256SUMS\thashed";
const std::string kSignedNovember2025 = "timestamp:1763078400\tfile:SHA256SUMS\thashed";
const std::string kOldInstaller = "#!/bin/sh\necho old release > installer-ran\n";

struct ReplayCase {
  const char* name;
  std::function<void(Product&)> serve;  // what the second run is served
  std::vector<std::string> fetched;     // the second run's RETR names
  std::string shown;                    // what its error box says
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }

const ReplayCase kReplayCases[] = {
    {"OlderRelease",
     [](Product& p) {
       p.files["Setup.exe"] = kOldInstaller;
       p.Publish(kSignedNovember2025);
     },
     {"SHA256SUMS.minisig"},
     "The server offers an older release (signed 2025-11-14) than the one verified here (signed 2026-06-02)"},
    {"AnotherProduct",
     [](Product& p) {
       p.files["Setup.exe"] = kOldInstaller;
       p.Publish("timestamp:1790000000\tfile:SHA256SUMS\tproduct:KVN8");
     },
     {"SHA256SUMS.minisig"}, "The server offers a release signed for product KVN8, not for KVN7"},
    {"NoSigningTime", [](Product& p) { p.Publish("Kelvanor release"); }, {"SHA256SUMS.minisig"},
     "SHA256SUMS.minisig: its trusted comment does not start with the signing time"},
    {"SignatureFromAnotherKey", [](Product& p) { p.signature = OtherKey().Sign(p.sums); }, {"SHA256SUMS.minisig"},
     "SHA256SUMS.minisig: it was signed with another key"},
    {"ListChangedAfterSigning", [](Product& p) { p.sums += Sha256Hex("evil") + "  evil.exe\n"; },
     {"SHA256SUMS.minisig", "SHA256SUMS"}, "SHA256SUMS: the signature does not match"},
};

class ReplayRun : public VerifiedRun, public testing::WithParamInterface<ReplayCase> {};

TEST_P(ReplayRun, LeavesTheVerifiedPairAndItsInstaller) {
  const ReplayCase& c = GetParam();
  Product product;
  product.Publish(kSignedJune2026);
  FtpTestServer server;
  product.ServeFrom(server);
  const std::map<std::string, std::string> env = KeptRunEnvironment(server);
  const auto first = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env);
  ASSERT_EQ(first.status, 0) << first.output;
  const std::string keptList = ReadWholeFile(Local("SHA256SUMS"));
  const std::string keptSignature = ReadWholeFile(Local("SHA256SUMS.minisig"));
  ASSERT_EQ(keptSignature, *product.signature);
  const size_t firstCount = Retrieved(server).size();

  Product served = product;
  c.serve(served);
  served.ServeFrom(server);
  const auto second = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env);

  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_TRUE(ResultLine(second.output).ends_with(kStoppedUnverified)) << second.output;
  EXPECT_NE(second.output.find("dialog: [FTP Error: "), std::string::npos) << second.output;
  EXPECT_NE(second.output.find(kNotVerified + ": " + c.shown), std::string::npos) << second.output;
  std::vector<std::string> fetched = Retrieved(server);
  fetched.erase(fetched.begin(), fetched.begin() + static_cast<std::ptrdiff_t>(firstCount));
  EXPECT_EQ(fetched, c.fetched) << second.output;
  EXPECT_EQ(ReadWholeFile(Local("SHA256SUMS")), keptList);
  EXPECT_EQ(ReadWholeFile(Local("SHA256SUMS.minisig")), keptSignature);
  EXPECT_EQ(ReadWholeFile(Local("SetupKVN7.exe")), kInstaller);
  for (const auto& entry : fs::directory_iterator(Local("")))
    EXPECT_FALSE(entry.path().string().ends_with(".new")) << entry.path();

  WriteProgram(Local("SetupKVN7"), kBareNameFile);
  const auto installed = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "install\n", env);
  EXPECT_EQ(installed.status, 0) << installed.output;
  ASSERT_TRUE(WaitForFile(Local("installer-ran"), 10s)) << installed.output;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ReadWholeFile(Local("installer-ran")), "installed\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayRun, testing::ValuesIn(kReplayCases),
                         [](const testing::TestParamInfo<ReplayCase>& info) { return info.param.name; });

// The older release's box in the window's other language.
TEST_F(VerifiedRun, AnOlderReleaseIsNamedInChineseToo) {
  Product product;
  product.Publish(kSignedJune2026);
  FtpTestServer server;
  product.ServeFrom(server);
  const std::map<std::string, std::string> env = KeptRunEnvironment(server);
  ASSERT_EQ(kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "C"}, "download\n", env).status, 0);
  product.Publish(kSignedNovember2025);
  product.ServeFrom(server);
  const auto refused = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "C"}, "download\n", env);
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("服务器提供的版本 (签署于 2025-11-14) 比本机已验证的版本 (签署于 2026-06-02) 更旧"),
            std::string::npos)
      << refused.output;
}

// Local files that are not regular files (here FIFOs, which nobody ever
// writes to) are neither waited for nor trusted: the up-to-date check takes
// the file for one that differs and fetches it, and the kept signature for
// none.
TEST_F(VerifiedRun, ALocalCopyThatIsNoRegularFileIsFetchedNotWaitedFor) {
  Product product;
  FtpTestServer server;
  product.ServeFrom(server);
  const std::map<std::string, std::string> env = KeptRunEnvironment(server);
  ASSERT_EQ(kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env).status, 0);
  const size_t firstCount = Retrieved(server).size();
  for (const char* name : {"Kelvanor.dat", "SHA256SUMS.minisig"}) {
    fs::remove(Local(name));
    ASSERT_EQ(::mkfifo(Local(name).c_str(), 0600), 0) << name;
  }

  const auto second = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env);

  ASSERT_TRUE(second.status.has_value()) << second.output;
  EXPECT_EQ(*second.status, 0) << second.output;
  std::vector<std::string> fetched = Retrieved(server);
  fetched.erase(fetched.begin(), fetched.begin() + static_cast<std::ptrdiff_t>(firstCount));
  EXPECT_EQ(fetched, (std::vector<std::string>{"SHA256SUMS.minisig", "SHA256SUMS", "Kelvanor.dat"}))
      << second.output;
  EXPECT_TRUE(fs::is_regular_file(Local("Kelvanor.dat")));
  EXPECT_EQ(ReadWholeFile(Local("Kelvanor.dat")), product.files["Kelvanor.dat"]);
  EXPECT_EQ(ReadWholeFile(Local("SHA256SUMS.minisig")), *product.signature);
  EXPECT_NE(second.output.find("status: Kelvanor.dat Checking the local copy..."), std::string::npos)
      << second.output;
}

// A second run: files already here that match the checksum list are not
// fetched again.
struct RepairCase {
  const char* name;
  KeySetting key;
  std::function<void(Product&)> publish;  // the product as first served
  std::function<void(Product&, const fs::path& Local)> between;  // what changes before the second run
  std::vector<std::string> fetched;  // the second run's RETR names, sorted
  const char* resultEnd;
};

void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.name; }

const auto kSigned = [](Product&) {};
const auto kNoChange = [](Product&, const fs::path&) {};

const RepairCase kRepairCases[] = {
    {"UnchangedProduct", KeySetting::Line, kSigned, kNoChange, {"SHA256SUMS", "SHA256SUMS.minisig"},
     "received 4 of 4 files; verified"},
    {"OneFileChangedOnTheServer", KeySetting::Line, kSigned,
     [](Product& p, const fs::path&) {
       p.files["Kelvanor.dat"] = PatternBytes(200000, 9);
       p.Publish();
     },
     {"Kelvanor.dat", "SHA256SUMS", "SHA256SUMS.minisig"}, "received 4 of 4 files; verified"},
    {"LocalFileDamaged", KeySetting::Line, kSigned,
     [](Product&, const fs::path& local) { std::ofstream(local / "Kelvanor.dat", std::ios::app) << "x"; },
     {"Kelvanor.dat", "SHA256SUMS", "SHA256SUMS.minisig"}, "received 4 of 4 files; verified"},
    {"StaleInstallerRemovedAtStart", KeySetting::Line, kSigned,
     [](Product&, const fs::path& local) {
       fs::last_write_time(local / "SetupKVN7.exe", fs::file_time_type::clock::now() - std::chrono::days(40));
     },
     {"SHA256SUMS", "SHA256SUMS.minisig", "Setup.exe"}, "received 4 of 4 files; verified"},
    {"UnsignedListUnchanged", KeySetting::None, [](Product& p) { p.signature.reset(); }, kNoChange, {"SHA256SUMS"},
     "received 3 of 3 files; checked against an unsigned checksum list"},
    {"WithoutAList", KeySetting::None,
     [](Product& p) {
       p.sums.clear();
       p.signature.reset();
     },
     kNoChange, {"Kelvanor.dat", "Setup.exe"}, "received 2 of 2 files"},
};

class RepairRun : public VerifiedRun, public testing::WithParamInterface<RepairCase> {};

TEST_P(RepairRun, FetchesOnlyWhatIsNotHereAsListed) {
  const RepairCase& c = GetParam();
  Product product;
  c.publish(product);
  FtpTestServer server;
  product.ServeFrom(server);
  std::map<std::string, std::string> env = Environment(server, c.key);
  env["KVN7_ANSWER"] = "no";
  const auto first = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env);
  ASSERT_EQ(first.status, 0) << first.output;
  const size_t firstCount = Retrieved(server).size();

  c.between(product, Local(""));
  product.ServeFrom(server);
  const auto second = kvn7test::RunConsoleProgram(root.Path(), {"KVN7", "E"}, "download\n", env);

  EXPECT_EQ(second.status, 0) << second.output;
  std::vector<std::string> fetched = Retrieved(server);
  fetched.erase(fetched.begin(), fetched.begin() + static_cast<std::ptrdiff_t>(firstCount));
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, c.fetched) << second.output;
  for (const auto& [name, bytes] : product.files) {
    const std::string local = name == "Setup.exe" ? "SetupKVN7.exe" : name;
    EXPECT_TRUE(ReadWholeFile(Local(local)) == bytes) << local;
    // Received either way, as the user sees it.
    EXPECT_NE(second.output.find("Memo1+ " + name + "\n"), std::string::npos) << name << "\n" << second.output;
  }
  EXPECT_TRUE(ResultLine(second.output).ends_with(c.resultEnd)) << second.output;
  if (c.fetched.size() < product.files.size()) {
    EXPECT_NE(second.output.find(" Up to date\n"), std::string::npos) << second.output;
  }
  // With a key, an installer found up to date is verified in this run too.
  EXPECT_NE(second.output.find(kQuestion), std::string::npos) << second.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, RepairRun, testing::ValuesIn(kRepairCases),
                         [](const testing::TestParamInfo<RepairCase>& info) { return info.param.name; });

}  // namespace
