#pragma once
// The download server: a fixed default, or the host (and port) named by
// the environment variable KVN7_SERVER.

#include <string>

#include "ftp/FtpTypes.h"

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

// KVN7_TLS: auto (the default), require or off. Anything else raises
// vcl::Exception naming the text.
TFtpTlsMode ParseTlsMode(const std::string& Text);
TFtpTlsMode DownloadTlsMode();
// KVN7_TLS_CA: a PEM file of the authorities the server's certificate is
// checked against; empty: the system's store.
std::string DownloadTlsCaFile();
