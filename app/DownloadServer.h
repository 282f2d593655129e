#pragma once
// The download servers: the list built in, or the hosts (and ports) named by
// the environment variable KVN7_SERVER, tried in the order listed.

#include <string>
#include <vector>

#include "app/DownloadServerParser.h"
#include "ftp/FtpTypes.h"

// "host:port", an IPv6 address in brackets: how messages name a server.
std::string ServerText(const TDownloadServer& Server);

// The list the program was built with (cmake -DKVN7_SERVERS=...), as the
// vendor wrote it; empty when it was built without one.
const char* BuiltInServers();

// The servers from KVN7_SERVER, else the built-in list, else the placeholder.
std::vector<TDownloadServer> DownloadServers();

// KVN7_TLS: auto (the default), require or off. Anything else raises
// vcl::Exception naming the text.
TFtpTlsMode ParseTlsMode(const std::string& Text);
TFtpTlsMode DownloadTlsMode();
// KVN7_TLS_CA: a PEM file of the authorities the server's certificate is
// checked against; empty: the system's store.
std::string DownloadTlsCaFile();
