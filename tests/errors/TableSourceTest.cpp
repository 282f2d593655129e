// The build step that turns table sources into images: a broken source stops
// the build with the place of the fault; quotes and backslashes come through.
#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

using namespace std::chrono_literals;

namespace {

// Exit code of the tool, plus its standard output and error merged into one text.
struct ToolRun {
  int exitCode;
  std::string output;
};

// Writes the source as TEST_TABLE.txt, then runs the Python step with the output file first and
// the table second, waiting at most 30 s; a run that does not end is reported as a failure and
// yields exit code -1.
ToolRun MakeTables(const kvn7test::TempFolder& folder, const std::string& source) {
  const std::string table = folder.Write("TEST_TABLE.txt", source);
  kvn7test::ChildProcess tool;
  kvn7test::ChildProcess::Options options;
  options.mergeStderr = true;
  EXPECT_TRUE(tool.Start("python3",
                         {KVN7_SOURCE_DIR "/errors/make_string_tables.py", folder.File("out.cpp"), table},
                         options))
      << tool.Error();
  const std::optional<int> exitCode = tool.Wait(30s);
  EXPECT_TRUE(exitCode.has_value());
  return {exitCode.value_or(-1), tool.Output()};
}

}  // namespace

TEST(TableSource, BrokenSourcesStopTheBuildAtTheirLine) {
  // Ids must strictly increase, so a repeat and a drop both fail. Line numbers count comment and
  // blank lines, which is why 4 is named in the second case. A row must be an id followed by a
  // quoted text, \n is not an accepted escape, and 4294967296 is 2^32.
  const std::pair<const char*, const char*> cases[] = {
      {"1 \"one\"\n1 \"again\"\n", "TEST_TABLE.txt:2: id 1 does not follow 1"},
      {"# rows\n5 \"five\"\n\n4 \"four\"\n", "TEST_TABLE.txt:4: id 4 does not follow 5"},
      {"1 one\n", "TEST_TABLE.txt:1: expected: id \"text\""},
      {"1 \"unterminated\n", "TEST_TABLE.txt:1: expected: id \"text\""},
      {"1 \"a\\nb\"\n", "TEST_TABLE.txt:1: unknown escape \\n"},
      {"4294967296 \"big\"\n", "TEST_TABLE.txt:1: id 4294967296 does not fit in 32 bits"},
  };
  for (const auto& [source, message] : cases) {
    kvn7test::TempFolder folder("kvn7-tables");
    const ToolRun run = MakeTables(folder, source);
    EXPECT_NE(run.exitCode, 0) << source;
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
    // A failed run must leave out.cpp without content.
    EXPECT_EQ(folder.Read("out.cpp"), "") << "no output for a broken source";
  }
}

TEST(TableSource, EscapedQuotesAndBackslashesBecomeText) {
  kvn7test::TempFolder folder("kvn7-tables");
  const ToolRun run = MakeTables(folder, "-1 \"say \\\"hi\\\" \\\\ \"\r\n");
  ASSERT_EQ(run.exitCode, 0) << run.output;

  // The image's bytes, as the generated source spells them.
  const std::string cpp = folder.Read("out.cpp");
  std::string image;
  // Takes the two hex digits after each "0x" in order; the next search starts at at + 4, just past
  // "0xNN".
  for (std::size_t at = cpp.find("0x"); at != std::string::npos; at = cpp.find("0x", at + 4))
    image += static_cast<char>(std::stoi(cpp.substr(at + 2, 2), nullptr, 16));
  const std::string text = "say \"hi\" \\ ";
  std::string utf16;
  // The text is ASCII, so each UTF-16 unit is the character followed by a zero high byte.
  for (char c : text) utf16 += std::string{c, '\0'};
  // The signature, then a count of 1 in little-endian order.
  EXPECT_EQ(image.substr(0, 8), std::string("STR0\x01\0\0\0", 8));
  // The single entry takes 12 bytes after the header, and the text fills the rest of the image.
  EXPECT_EQ(image.substr(8 + 12), utf16);
  // The resource is named after the source file without its extension.
  EXPECT_NE(cpp.find("\"TEST_TABLE\""), std::string::npos);
}
