// The download servers: the built-in list (or the placeholder), or the hosts and ports KVN7_SERVER names.
#include "app/DownloadServer.h"

#include <cstdlib>

#include "platform/vcl/Exceptions.h"
#include "winsock/WsResolver.h"

// The list the build was configured with (cmake -DKVN7_SERVERS=...), checked
// then by the same parser; empty: the placeholder default.
#ifndef KVN7_BUILT_IN_SERVERS
#define KVN7_BUILT_IN_SERVERS ""
#endif

std::string ServerText(const TDownloadServer& Server) { return HostPortText(Server.Host, Server.Port); }

const char* BuiltInServers() { return KVN7_BUILT_IN_SERVERS; }

std::vector<TDownloadServer> DownloadServers() {
  const char* value = std::getenv("KVN7_SERVER");
  return ParseDownloadServers(value && *value ? value : BuiltInServers());
}

TFtpTlsMode ParseTlsMode(const std::string& Text) {
  if (Text.empty() || Text == "auto") return tmAuto;
  if (Text == "require") return tmRequire;
  if (Text == "off") return tmOff;
  throw vcl::Exception("KVN7_TLS must be auto, require or off, not \"" + Text + "\"");
}

TFtpTlsMode DownloadTlsMode() {
  const char* value = std::getenv("KVN7_TLS");
  return ParseTlsMode(value ? value : "");
}

std::string DownloadTlsCaFile() {
  const char* value = std::getenv("KVN7_TLS_CA");
  return value ? value : "";
}
