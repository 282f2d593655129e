// The checks a retrieve runs: a file's SHA-256 against its line, the list against its signature.
#include "verify/FileChecks.h"

#include "ftp/FtpListingBuffer.h"

TDigestCheck::TDigestCheck(const TSha256Digest& Expected, std::string Refusal)
    : expected_(Expected), refusal_(std::move(Refusal)), hasher_(TFtpListingBuffer::BlockSize) {}

std::optional<std::string> TDigestCheck::Verdict() {
  if (hasher_.Finish() == expected_) return std::nullopt;
  return refusal_;
}

TContentCheck::TContentCheck(std::size_t Limit, TJudge Judge)
    : limit_(Limit), judge_(std::move(Judge)), block_(std::make_unique<char[]>(TFtpListingBuffer::BlockSize)) {}

void TContentCheck::BlockWritten(std::size_t Count) {
  if (tooLarge_) return;
  if (content_.size() + Count > limit_) {
    tooLarge_ = true;
    content_.clear();
    return;
  }
  content_.append(block_.get(), Count);
}

std::optional<std::string> TContentCheck::Verdict() {
  if (tooLarge_) return "larger than " + std::to_string(limit_) + " bytes";
  return judge_(content_);
}
