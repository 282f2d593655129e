// A minisign public key as KVN7_PUBLIC_KEY names it: its base64 line, or
// the .pub file that holds comment lines and that line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/Check.h"
#include "verify/Minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto key = ParseMinisignKeyLine(text)) {
    // 42 bytes in base64 take 56 characters.
    FUZZ_CHECK(size == 56 && text.starts_with("RW"));
  }
  // A file's key is that of its first line that is neither empty nor a
  // comment, read on its own.
  const auto fromFile = ParseMinisignKeyFile(text);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = TakeLine(rest);
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    const auto fromLine = ParseMinisignKeyLine(line);
    FUZZ_CHECK(fromLine.has_value() == fromFile.has_value());
    if (fromLine) FUZZ_CHECK(fromLine->KeyId == fromFile->KeyId && fromLine->Key == fromFile->Key);
    return 0;
  }
  FUZZ_CHECK(!fromFile);
  return 0;
}
