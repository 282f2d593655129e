// Server replies: the code of a line, and multi-line replies assembled.
#include "ftp/FtpReply.h"

#include <algorithm>
#include <charconv>
#include <optional>

// A line shorter than three characters gives 0, as does any character outside '0' to '9' among the
// first three: "230 Logged in" gives 230, while "2x0" and "23" give 0.
int32_t ReplyCodeOf(std::string_view Line) {
  if (Line.size() < 3) return 0;
  int32_t code = 0;
  for (char c : Line.substr(0, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// The first line of a reply clears the previous text and byte count. For example, "211-Features"
// sets the terminator "211 ", the lines after it are appended, and "211 End" completes the reply
// without being appended. The same "211 End" arriving as a first line is a whole reply by itself.
bool TFtpReplyAssembler::Add(int32_t Code, std::string_view Line) {
  if (!multiLine_) {
    text_.clear();
    bytesRead_ = 0;
    Append(Line);
    if (Line.size() >= 4 && Line[3] == '-') {
      multiLine_ = true;
      terminator_ = std::to_string(Code) + " ";
      return false;
    }
    return true;
  }
  if (!Line.starts_with(terminator_)) {
    Append(Line);
    return false;
  }
  multiLine_ = false;
  return true;
}

// bytesRead_ counts every line in full, for Overflowed, while text_ takes only what still fits.
// text_ never grows beyond Capacity, so room cannot wrap.
void TFtpReplyAssembler::Append(std::string_view Line) {
  bytesRead_ += Line.size();
  const std::size_t room = Capacity - text_.size();
  text_.append(Line.substr(0, room));
}

std::string_view TrimmedLine(std::string_view Text) {
  while (!Text.empty() && (Text.back() == '\r' || Text.back() == '\n')) Text.remove_suffix(1);
  return Text;
}

std::string_view TextAfterCode(std::string_view Text) {
  // A text of exactly four characters, such as "220 ", gives an empty view.
  return Text.size() > 4 ? Text.substr(4) : std::string_view{};
}

std::string_view QuotedName(std::string_view Text) {
  // Without any quote, the whole text is taken; with only one, everything after it.
  const std::size_t open = Text.find('"');
  std::string_view rest = open == std::string_view::npos ? Text : Text.substr(open + 1);
  return rest.substr(0, rest.find('"'));
}

namespace {

// A byte's decimal number with optional blanks around it; none when it is
// not one.
std::optional<uint16_t> ByteNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Parsed as uint16_t, so values up to 65535 read without error and the check rejects 256 and
  // above. An empty text or trailing characters give none.
  uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > 255) return std::nullopt;
  return value;
}

}  // namespace

// The search runs from the end. "150 Opening (1300 bytes)" finds " bytes)", then the '(' before
// it, leaving "1300". Anything else between them gives -1.
int64_t AnnouncedSize(std::string_view Text) {
  constexpr std::string_view unit = " bytes)";
  const std::size_t end = Text.rfind(unit);
  if (end == std::string_view::npos) return -1;
  const std::size_t open = Text.rfind('(', end);
  if (open == std::string_view::npos) return -1;
  const std::string_view digits = Text.substr(open + 1, end - open - 1);
  int64_t size = -1;
  const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (error != std::errc{} || at != digits.data() + digits.size() || size < 0) return -1;
  return size;
}

// "213 1300\r\n" loses "213 " and its line end, leaving "1300"; a trailing blank gives -1.
int64_t SizeReplyValue(std::string_view Text) {
  const std::string_view digits = TrimmedLine(TextAfterCode(Text));
  int64_t size = -1;
  const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (digits.empty() || error != std::errc{} || at != digits.data() + digits.size() || size < 0)
    return -1;
  return size;
}

TPassiveReply ParsePassiveReply(std::string_view Text) {
  const std::size_t open = Text.find('(');
  // The digit search starts after the code, so that "227" itself is not taken when there is no
  // parenthesis.
  const std::size_t firstDigit = Text.find_first_of("0123456789", std::min<std::size_t>(Text.size(), 4));
  std::string_view inner = open != std::string_view::npos ? Text.substr(open + 1)
                           : firstDigit != std::string_view::npos ? Text.substr(firstDigit)
                                                                  : std::string_view{};
  inner = inner.substr(0, inner.find_first_of(")\r\n"));

  std::string numbers(inner);
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    at = numbers.find(',', at);
    if (at == std::string::npos) break;
    numbers[at++] = '.';
  }

  TPassiveReply reply;
  const std::size_t hostEnd = numbers.find(',');
  reply.Host = numbers.substr(0, hostEnd);
  if (hostEnd == std::string::npos) return reply;
  const std::string_view ports = std::string_view(numbers).substr(hostEnd + 1);
  const std::size_t comma = ports.find(',');
  if (comma == std::string_view::npos) return reply;
  const auto p1 = ByteNumber(ports.substr(0, comma));
  const auto p2 = ByteNumber(ports.substr(comma + 1));
  if (p1 && p2) reply.Port = static_cast<uint16_t>(*p1 * 256 + *p2);
  return reply;
}

// "229 Entering Extended Passive Mode (|||6446|)" gives the inner text "|||6446|" with '|' as the
// delimiter. The digits run from index 3 up to the last character: "6446".
uint16_t ParseExtendedPassiveReply(std::string_view Text) {
  const std::size_t open = Text.find('(');
  if (open == std::string_view::npos) return 0;
  std::string_view inner = Text.substr(open + 1);
  inner = inner.substr(0, inner.find(')'));
  // The delimiter is any printable character but a digit.
  if (inner.size() < 5 || inner[0] < '!' || inner[0] > '~' || (inner[0] >= '0' && inner[0] <= '9'))
    return 0;
  const char delimiter = inner[0];
  if (inner[1] != delimiter || inner[2] != delimiter || inner.back() != delimiter) return 0;
  const std::string_view digits = inner.substr(3, inner.size() - 4);
  uint32_t port = 0;
  const auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc{} || at != digits.data() + digits.size() || port > 0xFFFF)
    return 0;
  return static_cast<uint16_t>(port);
}
