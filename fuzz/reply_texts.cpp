// What the client takes out of particular replies: the folder name of a 257
// reply, the address and port of a 227 reply, the size a transfer's
// preliminary reply announces, the text after the code, a line without its
// end.
//
// The input is read as a reply text of its own, as the six numbers of a 227
// reply (its first six bytes) wrapped in the rest of it, and as a size (its
// first eight bytes) announced in the rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ftp/FtpReply.h"
#include "fuzz/Check.h"

namespace {

bool Inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void CheckQuotedName(std::string_view text) {
  const std::string_view name = QuotedName(text);
  FUZZ_CHECK(name.find('"') == std::string_view::npos);
  const std::size_t open = text.find('"');
  const std::size_t from = open == std::string_view::npos ? 0 : open + 1;
  // The name starts right after the first quote and runs to the next one
  // (or to the end of the text).
  FUZZ_CHECK(Inside(name, text) && name.data() == text.data() + from);
  const std::size_t after = from + name.size();
  FUZZ_CHECK(after == text.size() || text[after] == '"');
}

void CheckTrimmedLine(std::string_view text) {
  const std::string_view line = TrimmedLine(text);
  FUZZ_CHECK(line.data() == text.data() && line.size() <= text.size());
  FUZZ_CHECK(line.empty() || (line.back() != '\r' && line.back() != '\n'));
  FUZZ_CHECK(text.substr(line.size()).find_first_not_of("\r\n") == std::string_view::npos);
}

void CheckTextAfterCode(std::string_view text) {
  const std::string_view rest = TextAfterCode(text);
  FUZZ_CHECK(rest == (text.size() > 4 ? text.substr(4) : std::string_view{}));
}

// Any text: the host never holds a comma or a closing parenthesis and is
// never longer than the text.
void CheckAnyPassiveReply(std::string_view text) {
  const TPassiveReply reply = ParsePassiveReply(text);
  FUZZ_CHECK(reply.Host.find(',') == std::string::npos);
  FUZZ_CHECK(reply.Host.find(')') == std::string::npos);
  FUZZ_CHECK(reply.Host.size() <= text.size());
}

// A well-formed 227 reply gives back exactly the address and port in it,
// whatever text stands around the parentheses.
void CheckWellFormedPassiveReply(const uint8_t* numbers, std::string_view rest) {
  std::string before(rest.substr(0, rest.size() / 2));
  std::erase(before, '(');
  const std::string_view after = rest.substr(rest.size() / 2);
  std::string inner;
  for (int i = 0; i < 6; ++i) inner += (i ? "," : "") + std::to_string(numbers[i]);
  const std::string text = "227 " + before + "(" + inner + ")" + std::string(after);

  const TPassiveReply reply = ParsePassiveReply(text);
  const std::string host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
                           std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
  FUZZ_CHECK(reply.Host == host);
  FUZZ_CHECK(reply.Port == numbers[4] * 256 + numbers[5]);
}

// Any text: a size is never negative, and one is found only where the text
// says " bytes)".
void CheckAnyAnnouncedSize(std::string_view text) {
  const int64_t size = AnnouncedSize(text);
  FUZZ_CHECK(size >= -1);
  if (size >= 0) FUZZ_CHECK(text.find(" bytes)") != std::string_view::npos);
}

// A size announced as "(N bytes)" at the end of a reply is read back exactly,
// whatever stands before it.
void CheckWellFormedAnnouncedSize(const uint8_t* bytes, std::string_view before) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
  const auto size = static_cast<int64_t>(value >> 1);
  const std::string text = "150 " + std::string(before) + "(" + std::to_string(size) + " bytes)\r\n";
  FUZZ_CHECK(AnnouncedSize(text) == size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckQuotedName(text);
  CheckTrimmedLine(text);
  CheckTextAfterCode(text);
  CheckAnyPassiveReply(text);
  CheckAnyAnnouncedSize(text);
  if (size >= 6) CheckWellFormedPassiveReply(data, text.substr(6));
  if (size >= 8) CheckWellFormedAnnouncedSize(data, text.substr(8));
  return 0;
}
