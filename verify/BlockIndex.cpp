// Reading and writing BLOCKSUMS: each file's size, block size and block
// digests, and an index refused whole when any line is wrong.
#include "verify/BlockIndex.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "verify/DigestText.h"
#include "verify/FileNames.h"
#include "verify/TextLines.h"

namespace {

constexpr std::string_view kHeader = "BLOCKSUMS 1";
constexpr std::string_view kFileMark = "file ";

// A decimal number without sign or blanks that fits; nothing otherwise.
std::optional<std::int64_t> Decimal(std::string_view text) {
  std::int64_t value = 0;
  // The digit check refuses a sign, which from_chars would accept as "-" for a negative number,
  // and blanks.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for int64_t, such as twenty nines, fails here with result_out_of_range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes the next word, up to a blank, off Rest; nothing when no blank follows it.
std::optional<std::string_view> TakeWord(std::string_view& Rest) {
  // Only the size and block size are taken as words; whatever follows the second blank, blanks
  // included, is the name.
  const std::size_t blank = Rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view word = Rest.substr(0, blank);
  Rest.remove_prefix(blank + 1);
  return word;
}

// A "file <size> <block size> <name>" line, its blocks not yet read.
struct TFileLine {
  std::string Name;
  TFileBlocks Blocks;
  std::size_t BlockCount = 0;  // as many as the size needs
};

// Reads a file line; false, with the reason in Why, when it is wrong.
bool ParseFileLine(std::string_view line, const std::string& where, TFileLine& file, std::string& Why) {
  std::string_view rest = line;
  if (!rest.starts_with(kFileMark)) {
    Why = where + " does not start with \"file \"";
    return false;
  }
  rest.remove_prefix(kFileMark.size());
  const auto size_word = TakeWord(rest);
  const auto block_word = TakeWord(rest);
  const auto size = size_word ? Decimal(*size_word) : std::nullopt;
  const auto block_size = block_word ? Decimal(*block_word) : std::nullopt;
  if (!size || !block_size) {
    Why = where + " does not parse";
    return false;
  }
  file.Name = std::string(rest);
  if (!IsPlainFileName(file.Name)) {
    Why = where + " names no plain file: " + QuotedName(file.Name);
    return false;
  }
  // Checked before the division below, so a block size of zero never divides.
  if (!TBlockIndex::IsBlockSize(*block_size)) {
    Why = where + " gives a block size that is not a power of two from " +
          std::to_string(TBlockIndex::MinBlockSize) + " to " + std::to_string(TBlockIndex::MaxBlockSize);
    return false;
  }
  // Rounds up: size 10000 with block size 4096 gives 2 + 1 = 3 blocks; size 0 gives none.
  const std::int64_t blocks = *size / *block_size + (*size % *block_size != 0);
  if (blocks > static_cast<std::int64_t>(TBlockIndex::MaxBlocks)) {
    Why = where + " gives " + QuotedName(file.Name) + " more than " + std::to_string(TBlockIndex::MaxBlocks) +
          " blocks";
    return false;
  }
  file.Blocks.Size = *size;
  file.Blocks.BlockSize = *block_size;
  file.BlockCount = static_cast<std::size_t>(blocks);
  return true;
}

std::string CountMismatch(const TFileLine& file) {
  return "the block index lists " + std::to_string(file.Blocks.Blocks.size()) + " blocks for " +
         QuotedName(file.Name) + " where its size needs " + std::to_string(file.BlockCount);
}

}  // namespace

bool TBlockIndex::IsBlockSize(std::int64_t BlockSize) {
  // A power of two has one bit set: 8192 & 8191 is 0, while 12288 & 12287 is 8192.
  const bool powerOfTwo = BlockSize > 0 && (BlockSize & (BlockSize - 1)) == 0;
  return powerOfTwo && BlockSize >= MinBlockSize && BlockSize <= MaxBlockSize;
}

std::int64_t TFileBlocks::BlockLength(std::size_t Block) const {
  // Only the last block is cut short: size 10000, block size 4096, block 2 starts at 8192 and
  // holds 1808 bytes.
  return std::min(BlockSize, Size - BlockStart(Block));
}

std::optional<TBlockIndex> TBlockIndex::Parse(std::string_view Text, std::string& Why) {
  // Checked before any line is read, so an oversized text costs no parsing.
  if (Text.size() > MaxSize) {
    Why = "the block index is larger than " + std::to_string(MaxSize) + " bytes";
    return std::nullopt;
  }
  if (TakeLine(Text) != kHeader) {
    Why = "the block index does not start with \"" + std::string(kHeader) + "\"";
    return std::nullopt;
  }
  TBlockIndex index;
  std::optional<TFileLine> file;  // the file whose blocks are being read
  std::size_t number = 1;
  while (!Text.empty()) {
    const std::string_view line = TakeLine(Text);
    ++number;
    const std::string where = "line " + std::to_string(number) + " of the block index";
    // While the current file lacks digests, each line must be one; a "file " line here means too
    // few were listed.
    if (file && file->Blocks.Blocks.size() < file->BlockCount) {
      const auto digest = Sha256FromHex(line);
      if (!digest) {
        Why = line.starts_with(kFileMark) ? CountMismatch(*file) : where + " is not 64 hexadecimal digits";
        return std::nullopt;
      }
      file->Blocks.Blocks.push_back(*digest);
      continue;
    }
    // The file before has all its blocks: this line starts the next one.
    if (file) {
      // Once the file has all its digests, another digest line means too many.
      if (Sha256FromHex(line)) {
        Why = where + " lists more blocks for " + QuotedName(file->Name) + " than its size needs";
        return std::nullopt;
      }
      // A file enters the index only when the next one starts or the text ends, after its digest
      // count is checked.
      index.files_.emplace(std::move(file->Name), std::move(file->Blocks));
    }
    file.emplace();
    if (!ParseFileLine(line, where, *file, Why)) return std::nullopt;
    // Compared only against files already stored; the file just parsed is not yet among them.
    if (index.files_.contains(file->Name)) {
      Why = where + " names " + QuotedName(file->Name) + " a second time";
      return std::nullopt;
    }
  }
  // The last file's count is checked here too; a text of only the header gives an index of no
  // files.
  if (file) {
    if (file->Blocks.Blocks.size() < file->BlockCount) {
      Why = CountMismatch(*file);
      return std::nullopt;
    }
    index.files_.emplace(std::move(file->Name), std::move(file->Blocks));
  }
  return index;
}

const TFileBlocks* TBlockIndex::Find(const std::string& Name) const {
  const auto found = files_.find(Name);
  return found == files_.end() ? nullptr : &found->second;
}

// Names come out in the map's sorted order; nothing is checked, so a name or digest count that
// breaks Parse's rules is written as given.
std::string TBlockIndex::Write(const std::map<std::string, TFileBlocks, std::less<>>& Files) {
  std::string text(kHeader);
  text += '\n';
  for (const auto& [name, file] : Files) {
    text += std::string(kFileMark) + std::to_string(file.Size) + ' ' + std::to_string(file.BlockSize) + ' ' +
            name + '\n';
    for (const TSha256Digest& digest : file.Blocks) text += HexText(digest) + '\n';
  }
  return text;
}
