// The text of a server list: host, host:port and IPv6 forms, separated by commas.
// It needs nothing but the standard library and the exception class, so that
// the build can check a built-in list at configure time with this same code.
#include "app/DownloadServerParser.h"

#include <cstdlib>

#include "platform/vcl/Exceptions.h"

namespace {

constexpr const char* kServerForms =
    "; write host, host:port, [IPv6 address] or [IPv6 address]:port (port 1 to 65535), "
    "several separated by commas";

bool IsPortNumber(const std::string& Text) {
  if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::strtol(Text.c_str(), nullptr, 10);
  return number >= 1 && number <= 65535;
}

bool IsHexGroup(const std::string& Group) {
  return !Group.empty() && Group.size() <= 4 && Group.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

bool IsIPv4Address(const std::string& Text) {
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t end = part < 3 ? Text.find('.', start) : Text.size();
    if (end == std::string::npos) return false;
    const std::string number = Text.substr(start, end - start);
    if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(number.c_str()) > 255)
      return false;
    start = end + 1;
  }
  return true;
}

// The groups of one side of "::": hexadecimal groups separated by single
// colons, the last of them perhaps a dotted IPv4 address (two groups); -1
// when they are not.
int GroupCount(const std::string& Text, bool MayEndInIPv4) {
  if (Text.empty()) return 0;
  int count = 0;
  size_t start = 0;
  while (true) {
    const size_t end = Text.find(':', start);
    const std::string group = Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) {
      if (MayEndInIPv4 && IsIPv4Address(group)) return count + 2;
      return IsHexGroup(group) ? count + 1 : -1;
    }
    if (!IsHexGroup(group)) return -1;
    ++count;
    start = end + 1;
  }
}

// A textual IPv6 address: eight groups, or fewer with one "::".
bool IsIPv6Address(const std::string& Text) {
  const size_t gap = Text.find("::");
  if (gap == std::string::npos) return GroupCount(Text, true) == 8;
  if (Text.find("::", gap + 1) != std::string::npos) return false;
  const int before = GroupCount(Text.substr(0, gap), false);
  const int after = GroupCount(Text.substr(gap + 2), true);
  return before >= 0 && after >= 0 && before + after <= 7;
}

std::string TrimSpaces(const std::string& Text) {
  const size_t first = Text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return Text.substr(first, Text.find_last_not_of(' ') - first + 1);
}

// The setting's name comes first: KVN7_SERVER, or KVN7_SERVERS at configure time.
[[noreturn]] void Refuse(const std::string& Setting, const std::string& Text, const std::string& What) {
  throw vcl::Exception(Setting + " \"" + Text + "\": " + What + kServerForms);
}

// "[address]" or "[address]:port".
TDownloadServer ParseBracketed(const std::string& Setting, const std::string& Entry, const std::string& Text) {
  const size_t close = Entry.find(']');
  if (close == std::string::npos) Refuse(Setting, Text, "\"" + Entry + "\" lacks its closing \"]\"");
  const std::string address = Entry.substr(1, close - 1);
  if (!IsIPv6Address(address)) Refuse(Setting, Text, "\"" + address + "\" in brackets is not an IPv6 address");
  const std::string rest = Entry.substr(close + 1);
  if (rest.empty()) return {address, kDefaultServerPort};
  if (rest[0] != ':' || !IsPortNumber(rest.substr(1)))
    Refuse(Setting, Text, "\"" + Entry + "\" must end in \"]\" or \"]:port\" with a port from 1 to 65535");
  return {address, rest.substr(1)};
}

// One entry of the list; Setting and Text (the whole value) are for the message.
TDownloadServer ParseEntry(const std::string& Setting, const std::string& Entry, const std::string& Text) {
  if (Entry.empty()) Refuse(Setting, Text, "an entry is empty");
  if (Entry[0] == '[') return ParseBracketed(Setting, Entry, Text);
  if (Entry.find_first_of(" \t\r\n[]") != std::string::npos)
    Refuse(Setting, Text, "\"" + Entry + "\" is not a host name or address");
  const size_t colon = Entry.find(':');
  if (colon == std::string::npos) return {Entry, kDefaultServerPort};
  if (Entry.find(':', colon + 1) == std::string::npos) {
    const std::string host = Entry.substr(0, colon), port = Entry.substr(colon + 1);
    if (host.empty()) Refuse(Setting, Text, "\"" + Entry + "\" names no host");
    if (!IsPortNumber(port)) Refuse(Setting, Text, "\"" + Entry + "\" has no port from 1 to 65535");
    return {host, port};
  }
  // Colons: a bare IPv6 address, unless its last group could be a port.
  if (!IsIPv6Address(Entry)) Refuse(Setting, Text, "\"" + Entry + "\" is neither host:port nor an IPv6 address");
  const size_t last = Entry.rfind(':');
  const std::string head = Entry.substr(0, last), tail = Entry.substr(last + 1);
  if (IsPortNumber(tail) && IsIPv6Address(head))
    Refuse(Setting, Text, "\"" + Entry + "\" is ambiguous: write [" + head + "]:" + tail + " for a port, or [" + Entry +
                     "] for the address");
  return {Entry, kDefaultServerPort};
}

}  // namespace

std::vector<TDownloadServer> ParseDownloadServers(const std::string& Text, const std::string& Setting) {
  if (Text.empty()) return {{kDefaultServerHost, kDefaultServerPort}};
  std::vector<TDownloadServer> servers;
  size_t start = 0;
  while (true) {
    const size_t comma = Text.find(',', start);
    const std::string entry = Text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    servers.push_back(ParseEntry(Setting, TrimSpaces(entry), Text));
    if (comma == std::string::npos) return servers;
    start = comma + 1;
  }
}
