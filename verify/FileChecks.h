#pragma once
// The checks a retrieve runs on the files of a product with a checksum
// list: a file's SHA-256 against its line, and the list and its signature
// kept in memory for the program to read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/FtpFileCheck.h"
#include "verify/BlockHasher.h"
#include "verify/BlockIndex.h"
#include "verify/Crypto.h"

// Keeps the file only when its SHA-256 is Expected; Refusal is what the
// verdict says otherwise. With the signed block index Index, which lists
// the file Name, each block is judged too as it is hashed, and the first
// that does not match ends the transfer (EarlyRefusal).
class TDigestCheck : public TFtpFileCheck {
public:
  TDigestCheck(const TSha256Digest& Expected, std::string Refusal,
               std::shared_ptr<const TBlockIndex> Index = nullptr, std::string Name = {});

  // The hashing thread reads the part kept before the first new block.
  void KeptPart(const std::string& FileName, std::int64_t Count) override { hasher_.HashFileFirst(FileName, Count); }
  char* NextBlock() override { return hasher_.NextBlock(); }
  void BlockWritten(std::size_t Count) override { hasher_.BlockFilled(Count); }
  bool Ready(bool ForVerdict, std::function<void()> Wake) override {
    return hasher_.Ready(ForVerdict, std::move(Wake));
  }
  std::optional<std::string> Verdict() override;
  std::optional<TEarlyRefusal> EarlyRefusal() override;

private:
  TSha256Digest expected_;
  std::string refusal_;
  std::string name_;
  std::shared_ptr<const TBlockIndex> index_;  // what the hasher judges by
  TBlockHasher hasher_;
};

// Keeps a small file's bytes, up to Limit, and lets Judge decide on them.
class TContentCheck : public TFtpFileCheck {
public:
  using TJudge = std::function<std::optional<std::string>(std::string_view Content)>;
  TContentCheck(std::size_t Limit, TJudge Judge);

  void KeptPart(const std::string& FileName, std::int64_t Count) override;
  char* NextBlock() override { return block_.get(); }
  void BlockWritten(std::size_t Count) override;
  std::optional<std::string> Verdict() override;

private:
  std::size_t limit_;
  TJudge judge_;
  std::unique_ptr<char[]> block_;
  std::string content_;
  bool tooLarge_ = false;
  bool keptUnread_ = false;  // the part kept earlier could not be read
};
