#pragma once
// The text of a list of download servers, as KVN7_SERVER and the build's
// KVN7_SERVERS give it. Only the standard library: the build compiles this
// parser into a small checker at configure time.

#include <string>
#include <vector>

// The placeholder the program falls back on without a list.
inline constexpr const char* kDefaultServerHost = "ftp.example.com";
inline constexpr const char* kDefaultServerPort = "ftp";  // the FTP service

struct TDownloadServer {
  std::string Host;  // a name or address; an IPv6 address without brackets
  std::string Port;  // a port number, or the name of a TCP service
};

// A list of servers separated by commas, blanks around the commas allowed,
// each "host", "host:port", "[IPv6 address]", "[IPv6 address]:port" or a
// bare IPv6 address (port 1 to 65535); an empty text gives the placeholder
// alone. Anything else raises vcl::Exception saying what is wrong, its
// message starting with the setting's name and the text.
std::vector<TDownloadServer> ParseDownloadServers(const std::string& Text,
                                                  const std::string& Setting = "KVN7_SERVER");
