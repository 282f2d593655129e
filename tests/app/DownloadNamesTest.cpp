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
  // The brackets in the failure message make leading and trailing blanks in the input visible.
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimBlanks(in), out) << "[" << in << "]";
}

TEST(IsPlainFileName, AcceptsOnlyNamesThatStayInTheLocalFolder) {
  // Dots inside a name or at either end of a longer name are accepted, and so are spaces and
  // non-ASCII bytes.
  for (const std::string name : {"a.exe", "Setup.exe", "read me.txt", "..a", "a..", ".hidden", "中文.exe"})
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  // Refused cases: empty, the all-dot names ".", ".." and "...", either slash, any colon (so the
  // drive prefix in "C:a"), and control bytes such as 0x01, tab, CR and DEL (0x7f). The "a\x01"
  // "b" split stops the hex escape from taking in the b.
  for (const std::string name : {"", ".", "..", "...", "../a", "a/b", "/a", "..\\a", "a\\b", "C:a", "a:b",
                                 "a\x01" "b", "a\tb", "a\rb", "a\x7f"})
    EXPECT_FALSE(IsPlainFileName(name)) << name;
}

// Control characters are the front ends' to show: the message keeps the
// name's bytes.
TEST(QuotedName, KeepsTheNameAsItIs) {
  EXPECT_EQ(QuotedName("../a b"), "\"../a b\"");
  // The explicit lengths 6 and 8 are needed because the name ends in a NUL byte, which the
  // C-string constructor would cut off; the expected value is the same six bytes with a quote on
  // each side.
  EXPECT_EQ(QuotedName(std::string("a\x1b[2J\x00", 6)), std::string("\"a\x1b[2J\x00\"", 8));
}

TEST(DownloadServer, HostsPortsAndIPv6AddressesReplaceTheDefault) {
  // Each tuple holds the text, the expected host and the expected port; empty text gives
  // kDefaultServerHost, and a missing port stays the service name "ftp".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"", kDefaultServerHost, "ftp"},
      {"files.example.org", "files.example.org", "ftp"},
      {"127.0.0.1:2121", "127.0.0.1", "2121"},
      {"localhost:65535", "localhost", "65535"},
      {"[::1]", "::1", "ftp"},
      {"[::1]:2121", "::1", "2121"},
      {"[2001:db8::7]:21", "2001:db8::7", "21"},
      {"[::ffff:127.0.0.1]:990", "::ffff:127.0.0.1", "990"},
      {"::1", "::1", "ftp"},
      {"fe80::1", "fe80::1", "ftp"},
      {"2001:db8:0:0:0:0:0:2121", "2001:db8:0:0:0:0:0:2121", "ftp"},  // eight groups: no port fits
  };
  // Bare IPv6 text such as "::1" or "fe80::1" is taken whole as the host; only the bracketed form
  // can add a port.
  for (const auto& [text, host, port] : cases) {
    const std::vector<TDownloadServer> servers = ParseDownloadServers(text);
    // Each single entry must give exactly one server, and the assertion stops the case before
    // servers[0] is read.
    ASSERT_EQ(servers.size(), 1u) << text;
    EXPECT_EQ(servers[0].Host, host) << text;
    EXPECT_EQ(servers[0].Port, port) << text;
  }
}

TEST(DownloadServer, AListIsKeptInItsOrder) {
  // Blanks around the commas are dropped, and the two "::1" entries with different ports are both
  // kept as separate servers.
  const std::vector<TDownloadServer> servers =
      ParseDownloadServers("a.example.org:2121 , [::1]:21,::1,127.0.0.1 ,b.example.org");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a.example.org", "2121"}, {"::1", "21"}, {"::1", "ftp"}, {"127.0.0.1", "ftp"}, {"b.example.org", "ftp"}};
  ASSERT_EQ(servers.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(servers[i].Host, expected[i].first) << i;
    EXPECT_EQ(servers[i].Port, expected[i].second) << i;
  }
}

// The build checks its list (KVN7_SERVERS) with the same parser: the
// message names that setting.
TEST(DownloadServer, TheBuildsListIsRefusedUnderItsOwnName) {
  try {
    // The second argument names the setting in the message; the double comma makes an empty entry.
    ParseDownloadServers("a.example.org,,b.example.org", "KVN7_SERVERS");
    ADD_FAILURE() << "accepted an empty entry";
  } catch (const vcl::Exception& e) {
    // rfind(prefix, 0) == 0 checks that the message starts with the setting name, then the whole
    // quoted text, then the reason.
    EXPECT_EQ(std::string(e.what()).rfind("KVN7_SERVERS \"a.example.org,,b.example.org\": an entry is empty", 0), 0u)
        << e.what();
  }
}

// Each wrong value is refused with what is wrong with it.
TEST(DownloadServer, WrongValuesSayWhatIsWrong) {
  // Each pair holds a text and a part of the message expected for it. " , a" counts as an empty
  // entry once its blanks are trimmed. "::1:2121" is ambiguous because, without brackets, it could
  // be an address or ::1 with port 2121.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {":21", "\":21\" names no host"},
      {"host:", "\"host:\" has no port from 1 to 65535"},
      {"host:0", "has no port from 1 to 65535"},
      {"host:65536", "has no port from 1 to 65535"},
      {"host:ftp", "has no port from 1 to 65535"},
      {"host:21:22", "\"host:21:22\" is neither host:port nor an IPv6 address"},
      {"a host", "\"a host\" is not a host name or address"},
      {"::1:2121", "\"::1:2121\" is ambiguous: write [::1]:2121 for a port, or [::1:2121] for the address"},
      {"[::1", "\"[::1\" lacks its closing \"]\""},
      {"[::1]2121", "must end in \"]\" or \"]:port\""},
      {"[::1]:0", "must end in \"]\" or \"]:port\" with a port from 1 to 65535"},
      {"[host]:21", "\"host\" in brackets is not an IPv6 address"},
      {"[1:2:3:4:5:6:7:8:9]", "is not an IPv6 address"},
      {"[::1::2]", "is not an IPv6 address"},
      {"a,,b", "an entry is empty"},
      {"a,", "an entry is empty"},
      {" , a", "an entry is empty"},
      {"a, b:0", "\"b:0\" has no port"},
  };
  for (const auto& [text, says] : cases) {
    try {
      ParseDownloadServers(text);
      // ADD_FAILURE records the failure and lets the loop go on to the remaining cases.
      ADD_FAILURE() << "accepted " << text;
    } catch (const vcl::Exception& e) {
      const std::string message = e.what();
      // With no second argument the message prefix names KVN7_SERVER.
      EXPECT_EQ(message.rfind("KVN7_SERVER \"" + text + "\": ", 0), 0u) << message;
      EXPECT_NE(message.find(says), std::string::npos) << message;
      // Every refusal also shows the accepted form "[IPv6 address]:port".
      EXPECT_NE(message.find("[IPv6 address]:port"), std::string::npos) << message;
    }
  }
}

}  // namespace
