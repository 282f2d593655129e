// The names the download run takes from the server's list, and the
// download server chosen by KVN7_SERVER.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/DownloadNames.h"
#include "app/DownloadServer.h"
#include "platform/vcl/Exceptions.h"

namespace {

TEST(TrimBlanks, RemovesOnlyBlanksTabsAndLineEndsAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"a.exe\r", "a.exe"},
      {"\t  b c.exe \t\r\n", "b c.exe"},
      {"\va.exe\f", "\va.exe\f"},  // other white space stays
      {"x", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimBlanks(in), out) << "[" << in << "]";
}

TEST(IsPlainFileName, AcceptsOnlyNamesThatStayInTheLocalFolder) {
  for (const std::string name : {"a.exe", "Setup.exe", "read me.txt", "..a", "a..", ".hidden", "中文.exe"})
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  for (const std::string name : {"", ".", "..", "...", "../a", "a/b", "/a", "..\\a", "a\\b", "C:a", "a:b",
                                 "a\x01" "b", "a\tb", "a\rb", "a\x7f"})
    EXPECT_FALSE(IsPlainFileName(name)) << name;
}

// Control characters are the front ends' to show: the message keeps the
// name's bytes.
TEST(QuotedName, KeepsTheNameAsItIs) {
  EXPECT_EQ(QuotedName("../a b"), "\"../a b\"");
  EXPECT_EQ(QuotedName(std::string("a\x1b[2J\x00", 6)), std::string("\"a\x1b[2J\x00\"", 8));
}

TEST(DownloadServer, HostOrHostAndPortReplaceTheDefault) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"", kDefaultServerHost, "ftp"},
      {"files.example.org", "files.example.org", "ftp"},
      {"127.0.0.1:2121", "127.0.0.1", "2121"},
      {"localhost:65535", "localhost", "65535"},
  };
  for (const auto& [text, host, port] : cases) {
    const TDownloadServer server = ParseDownloadServer(text);
    EXPECT_EQ(server.Host, host) << text;
    EXPECT_EQ(server.Port, port) << text;
  }
  for (const std::string text : {":21", "host:", "host:0", "host:65536", "host:ftp", "host:21:22", "a host"}) {
    try {
      ParseDownloadServer(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const vcl::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("KVN7_SERVER"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
