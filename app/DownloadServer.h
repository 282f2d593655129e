#pragma once
// The download servers: a fixed default, or the hosts (and ports) named by
// the environment variable KVN7_SERVER, tried in the order listed.

#include <string>
#include <vector>

#include "ftp/FtpTypes.h"

inline constexpr const char* kDefaultServerHost = "ftp.example.com";
inline constexpr const char* kDefaultServerPort = "ftp";  // the FTP service

struct TDownloadServer {
  std::string Host;  // a name or address; an IPv6 address without brackets
  std::string Port;  // a port number, or the name of a TCP service
};

// "host:port", an IPv6 address in brackets: how messages name a server.
std::string ServerText(const TDownloadServer& Server);

// A list of servers separated by commas, blanks around the commas allowed,
// each "host", "host:port", "[IPv6 address]", "[IPv6 address]:port" or a
// bare IPv6 address (port 1 to 65535); an empty text gives the default
// alone. Anything else raises vcl::Exception saying what is wrong.
std::vector<TDownloadServer> ParseDownloadServers(const std::string& Text);

// The servers from KVN7_SERVER, else the default.
std::vector<TDownloadServer> DownloadServers();

// KVN7_TLS: auto (the default), require or off. Anything else raises
// vcl::Exception naming the text.
TFtpTlsMode ParseTlsMode(const std::string& Text);
TFtpTlsMode DownloadTlsMode();
// KVN7_TLS_CA: a PEM file of the authorities the server's certificate is
// checked against; empty: the system's store.
std::string DownloadTlsCaFile();
