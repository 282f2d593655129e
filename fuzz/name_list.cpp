// The server's name list on its way to the download queue: received block
// by block into the listing buffer, split into lines, trimmed, and each name
// judged safe or not before anything is written under it.
//
// Input: the listing buffer's limit, the size of each receive, then the
// listing itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/DownloadNames.h"
#include "ftp/FtpListingBuffer.h"
#include "fuzz/Check.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/VisibleText.h"
#include "platform/win/Files.h"

namespace {

constexpr const char* kBlanks = " \t\r\n";
constexpr const char* kLocalFolder = "C:\\Ravelstone\\";

std::string WithoutBlanks(std::string_view text) {
  std::string kept;
  for (char c : text)
    if (!std::strchr(kBlanks, c) || c == '\0') kept += c;
  return kept;
}

// Receives the listing as the data connection does, and checks what the
// buffer keeps: everything up to its limit, or an overflow.
TFtpListingBuffer Receive(std::string_view listing, std::size_t limit, std::size_t block) {
  TFtpListingBuffer buffer(limit);
  std::size_t at = 0;
  while (at < listing.size()) {
    const std::span<char> space = buffer.Space();
    if (space.empty()) break;
    FUZZ_CHECK(space.size() <= TFtpListingBuffer::BlockSize);
    const std::size_t n = std::min({space.size(), block, listing.size() - at});
    std::memcpy(space.data(), listing.data() + at, n);
    buffer.Commit(n);
    at += n;
  }
  FUZZ_CHECK(buffer.Overflowed() == (listing.size() > limit));
  if (!buffer.Overflowed()) {
    FUZZ_CHECK(buffer.Size() == listing.size());
    FUZZ_CHECK(buffer.Text() == listing.substr(0, listing.find('\0')));
  }
  return buffer;
}

// A name judged safe can only ever mean a file directly inside the local
// folder, under exactly that name.
void CheckSafeName(const std::string& name) {
  const std::filesystem::path folder = win::NativePath("C:\\Ravelstone");
  const std::filesystem::path file = win::NativePath(kLocalFolder + name);
  FUZZ_CHECK(file.parent_path() == folder);
  FUZZ_CHECK(file.filename() == name);
  FUZZ_CHECK(file.lexically_normal() == file);
}

// The name as the console shows it in the error box: no control byte left.
void CheckQuoted(const std::string& name) {
  for (unsigned char c : vcl::VisibleText(QuotedName(name), vcl::TBackslash::Escaped))
    FUZZ_CHECK(c >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KVN7_ROOT", "/kvn7-fuzz-root", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(0, 8192);
  const std::size_t block = input.ConsumeIntegralInRange<std::size_t>(1, 4096);
  const std::string listing = input.ConsumeRemainingBytesAsString();

  const TFtpListingBuffer buffer = Receive(listing, limit, block);
  if (buffer.Overflowed()) return 0;
  const std::string text(buffer.Text());

  vcl::TStrings lines;
  lines.SetText(text);
  std::string names;
  for (const std::string& line : lines.Items()) {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    const std::string name = TrimBlanks(line);
    if (name.empty()) continue;
    FUZZ_CHECK(!std::strchr(kBlanks, name.front()) && !std::strchr(kBlanks, name.back()));
    names += name;
    if (IsPlainFileName(name)) CheckSafeName(name);
    CheckQuoted(name);
  }
  // Splitting and trimming lose no byte but blanks, and invent none.
  FUZZ_CHECK(WithoutBlanks(names) == WithoutBlanks(text));
  return 0;
}
