// BLOCKSUMS as a server sends it: taken whole, each file with as many block
// digests as its size needs, or refused whole with a reason.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/Check.h"
#include "verify/BlockIndex.h"
#include "verify/FileNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto index = TBlockIndex::Parse(text, why);
  FUZZ_CHECK(index.has_value() == why.empty());
  if (!index) return 0;
  FUZZ_CHECK(size <= TBlockIndex::MaxSize);
  // Every "file" line is an entry, found by its plain name, with a block
  // size the index allows and as many blocks as its size needs.
  std::map<std::string, TFileBlocks, std::less<>> files;
  std::string_view rest = text;
  FUZZ_CHECK(TakeLine(rest) == "BLOCKSUMS 1");
  while (!rest.empty()) {
    const std::string_view line = TakeLine(rest);
    if (!line.starts_with("file ")) continue;
    std::string_view name = line.substr(5);
    name.remove_prefix(name.find(' ') + 1);
    name.remove_prefix(name.find(' ') + 1);
    const TFileBlocks* blocks = index->Find(std::string(name));
    FUZZ_CHECK(blocks != nullptr);
    FUZZ_CHECK(IsPlainFileName(std::string(name)));
    FUZZ_CHECK(TBlockIndex::IsBlockSize(blocks->BlockSize));
    FUZZ_CHECK(blocks->Size >= 0);
    FUZZ_CHECK(blocks->Blocks.size() <= TBlockIndex::MaxBlocks);
    FUZZ_CHECK(static_cast<std::int64_t>(blocks->Blocks.size()) * blocks->BlockSize >= blocks->Size);
    FUZZ_CHECK(blocks->Blocks.empty() || blocks->BlockLength(blocks->Blocks.size() - 1) > 0);
    files.emplace(name, *blocks);
  }
  FUZZ_CHECK(files.size() == index->Count());
  // What the writer makes of it reads back the same (the writer adds a
  // last line end, which may take it over the size cap).
  const std::string written = TBlockIndex::Write(files);
  const auto again = TBlockIndex::Parse(written, why);
  FUZZ_CHECK(again.has_value() || written.size() > TBlockIndex::MaxSize);
  if (!again) return 0;
  for (const auto& [name, blocks] : files) {
    const TFileBlocks* read = again->Find(name);
    FUZZ_CHECK(read != nullptr && read->Size == blocks.Size && read->BlockSize == blocks.BlockSize &&
               read->Blocks == blocks.Blocks);
  }
  return 0;
}
