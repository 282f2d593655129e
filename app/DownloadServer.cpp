// The download server: the built-in default, or the host and port KVN7_SERVER names.
#include "app/DownloadServer.h"

#include <cstdlib>

#include "platform/vcl/Exceptions.h"

namespace {

bool IsPortNumber(const std::string& Text) {
  if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::strtol(Text.c_str(), nullptr, 10);
  return number >= 1 && number <= 65535;
}

}  // namespace

TDownloadServer ParseDownloadServer(const std::string& Text) {
  if (Text.empty()) return {kDefaultServerHost, kDefaultServerPort};
  const size_t colon = Text.find(':');
  TDownloadServer server{Text.substr(0, colon), colon == std::string::npos ? kDefaultServerPort : Text.substr(colon + 1)};
  const bool blank = server.Host.find_first_of(" \t\r\n") != std::string::npos;
  if (server.Host.empty() || blank || (colon != std::string::npos && !IsPortNumber(server.Port)))
    throw vcl::Exception("KVN7_SERVER must be host or host:port (port 1 to 65535), not \"" + Text + "\"");
  return server;
}

TDownloadServer DownloadServer() {
  const char* value = std::getenv("KVN7_SERVER");
  return ParseDownloadServer(value ? value : "");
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
