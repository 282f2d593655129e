// SHA256SUMS as a server sends it: taken whole, one entry per line, or
// refused whole with a reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/Check.h"
#include "verify/ChecksumList.h"
#include "verify/FileNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto list = TChecksumList::Parse(text, why);
  FUZZ_CHECK(list.has_value() == why.empty());
  if (!list) return 0;
  FUZZ_CHECK(size <= TChecksumList::MaxSize);
  // Every line is an entry: as many entries as lines, each found by its
  // name, which is a plain file name.
  std::size_t lines = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = TakeLine(rest);
    ++lines;
    FUZZ_CHECK(line.size() > 66);
    const std::string name(line.substr(66));
    FUZZ_CHECK(IsPlainFileName(name));
    FUZZ_CHECK(list->Find(name) != nullptr);
  }
  FUZZ_CHECK(list->Count() == lines);
  return 0;
}
