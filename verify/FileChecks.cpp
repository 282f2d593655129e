// The checks a retrieve runs: a file's SHA-256 against its line, the list against its signature.
#include "verify/FileChecks.h"

#include "ftp/FtpListingBuffer.h"
#include "verify/LocalFiles.h"
#include "verify/VerificationTexts.h"

namespace {

constexpr const char* kKeptPartUnread = "the part kept from an earlier attempt could not be read";

}  // namespace

TDigestCheck::TDigestCheck(const TSha256Digest& Expected, std::string Refusal,
                           std::shared_ptr<const TBlockIndex> Index, std::string Name)
    : expected_(Expected),
      refusal_(std::move(Refusal)),
      name_(std::move(Name)),
      index_(std::move(Index)),
      hasher_(TFtpListingBuffer::BlockSize) {
  // Blocks are judged only when an index is given and it lists this name; otherwise only the whole
  // digest decides.
  if (const TFileBlocks* blocks = index_ ? index_->Find(name_) : nullptr) hasher_.JudgeBlocks(*blocks);
}

std::optional<TFtpFileCheck::TEarlyRefusal> TDigestCheck::EarlyRefusal() {
  const auto bad = hasher_.BadBlock();
  if (!bad) return std::nullopt;
  // The refusal carries the hasher's GoodEnd together with the text for the first bad block.
  return TEarlyRefusal{BadBlockText(*bad, name_, CurrentLanguage() == 1), hasher_.GoodEnd()};
}

std::optional<std::string> TDigestCheck::Verdict() {
  // Order matters: an unreadable kept part is reported before a bad block, and a bad block before
  // a digest mismatch.
  const auto digest = hasher_.Finish();
  if (!digest) return std::string(kKeptPartUnread);
  if (const auto refused = EarlyRefusal()) return refused->Why;
  if (*digest == expected_) return std::nullopt;
  return refusal_;
}

TContentCheck::TContentCheck(std::size_t Limit, TJudge Judge)
    : limit_(Limit), judge_(std::move(Judge)), block_(std::make_unique<char[]>(TFtpListingBuffer::BlockSize)) {}

void TContentCheck::KeptPart(const std::string& FileName, std::int64_t Count) {
  // A kept part longer than the limit is never read; the verdict will say the file is too large.
  if (Count > static_cast<std::int64_t>(limit_)) {
    tooLarge_ = true;
    return;
  }
  const auto kept = ReadSmallLocalFile(FileName, limit_);
  // A read failure, a file above the limit, or one shorter than Count all mean the kept part
  // cannot be used as recorded.
  if (!kept || kept->size() < static_cast<std::size_t>(Count)) {
    keptUnread_ = true;
    return;
  }
  content_.assign(*kept, 0, static_cast<std::size_t>(Count));
}

void TContentCheck::BlockWritten(std::size_t Count) {
  if (tooLarge_) return;
  // With a limit of 100 and 90 bytes held, a block of 20 gives 110: the content is dropped and
  // every later block is ignored.
  if (content_.size() + Count > limit_) {
    tooLarge_ = true;
    content_.clear();
    return;
  }
  content_.append(block_.get(), Count);
}

std::optional<std::string> TContentCheck::Verdict() {
  if (keptUnread_) return std::string(kKeptPartUnread);
  if (tooLarge_) return "larger than " + std::to_string(limit_) + " bytes";
  return judge_(content_);
}
