#pragma once
// The download server: a fixed default, or the host (and port) named by
// the environment variable KVN7_SERVER.

#include <string>

inline constexpr const char* kDefaultServerHost = "ftp.example.com";
inline constexpr const char* kDefaultServerPort = "ftp";  // the FTP service

struct TDownloadServer {
  std::string Host;
  std::string Port;  // a port number, or the name of a TCP service
};

// "host" or "host:port" (port 1 to 65535); an empty text gives the
// default. Anything else raises vcl::Exception naming the text.
TDownloadServer ParseDownloadServer(const std::string& Text);

// The server from KVN7_SERVER, else the default.
TDownloadServer DownloadServer();
