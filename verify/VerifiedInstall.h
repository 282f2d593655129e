#pragma once
// Verified installs: a product folder's signed checksum list decides which
// fetched files are kept and whether the installer may run. Its triggers
// are a SHA256SUMS in the product folder and a configured key; with
// neither, a run goes as it always did.
//
// With a key, the signature and the list are fetched first, and the run
// stops unless the list verifies. The signature's trusted comment must carry
// its signing time, no earlier than that of the pair the product kept from
// its last verified run (TTrustedPair: each product its own), and may name
// the product, which must be this run's. The two are received under names
// of their own and are kept only together, once both have passed: a run
// that fails leaves the pair it found. With a list in force (verified, or
// present without a key, where it guards against damage only) every other
// file is hashed as it arrives and kept only when it matches its line; a
// file the list does not name is not fetched. When the list names the
// block index BLOCKSUMS, the index is fetched right after it and judged
// against its line; each file it lists is then judged block by block too.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ftp/FtpFileCheck.h"
#include "platform/vcl/Classes.h"
#include "platform/win/Process.h"
#include "verify/BlockHasher.h"
#include "verify/BlockIndex.h"
#include "verify/ChecksumList.h"
#include "verify/Minisign.h"

class TVerifiedInstall {
public:
  // A new run of product ProductCode, with the key it trusts (none: the
  // list, if any, is unsigned).
  void RunStarted(std::optional<TMinisignKey> Key, std::string ProductCode);
  bool HasKey() const { return key_.has_value(); }

  // Once the queue is loaded: the signature and the list go first. False,
  // with the reason in Why, when a key is configured and the product folder
  // lacks either of them.
  bool Plan(vcl::TStringList& Queue, std::string& Why);

  // A list is in force and does not name the file: it is not fetched.
  bool Unlisted(const std::string& RemoteName) const;
  // The SHA-256, in hexadecimal, that the list in force gives RemoteName;
  // empty when no list is in force or it does not name the file.
  std::string ListedDigest(const std::string& RemoteName) const;
  // A list is in force and names RemoteName: whether its local copy
  // LocalName matches the line is found on a hashing thread. False when
  // there is nothing to check.
  bool StartUpToDateCheck(const std::string& RemoteName, const std::string& LocalName);
  // The check started last: nothing while it is still hashing, then whether
  // the local copy matches its line (it is then not fetched again).
  std::optional<bool> UpToDateResult();
  // Stops the check under way, if any, and the judgement of a kept part.
  void CancelUpToDateCheck() {
    upToDate_.reset();
    keptPart_.reset();
  }
  // The blocks the block index in force lists for RemoteName, if any.
  const TFileBlocks* Blocks(const std::string& RemoteName) const {
    return index_ ? index_->Find(RemoteName) : nullptr;
  }
  // The list in force names the block index: it is fetched next, before
  // any other file, and its failure is one of the checksum list's step.
  bool IndexListed() const;
  // A part of RemoteName, PartName, kept from an earlier run with Length
  // bytes and listed in the block index: its blocks are judged on a hashing
  // thread. False when there is nothing to judge.
  bool StartKeptPartCheck(const std::string& RemoteName, const std::string& PartName, std::int64_t Length);
  // The judgement started last: nothing while it is still hashing, then how
  // many of the part's first bytes are whole blocks that match the index.
  std::optional<std::int64_t> KeptPartResult();
  // The list is on its way or in force: files will be checked against it.
  bool ListComing() const { return state_ == TListState::Expected || state_ == TListState::InForce; }
  // The check for the retrieve of RemoteName; none when it is fetched
  // unchecked. It must live until that retrieve has ended.
  std::unique_ptr<TFtpFileCheck> CheckFor(const std::string& RemoteName);
  // The retrieve of RemoteName ended, Received or not. False when the run
  // must stop: with a key, the list or its signature did not come or did
  // not verify, or could not be kept.
  bool FileEnded(const std::string& RemoteName, bool Received);

  // The local name a remote file is received under: the installer's own,
  // and a name of their own for the list and (with a key) its signature
  // until both have passed.
  std::string ReceivedName(const std::string& RemoteName) const;

  // The installer was received in this run and matched the verified list.
  bool InstallerVerified() const { return installerVerified_; }
  // For the result line: whether the run was verified ("" without a key
  // and without a list).
  std::string Summary() const;

private:
  enum class TListState : std::uint8_t {
    Absent,    // no checksum list: files are fetched unchecked
    Expected,  // the list (with a key, its signature first) is being fetched
    InForce,   // every file is checked against the list
    Refused,   // the list or its signature failed
  };

  std::optional<std::string> JudgeSignature(std::string_view Content);
  std::optional<std::string> JudgeList(std::string_view Content);
  std::optional<std::string> JudgeIndex(std::string_view Content);
  // The signing time of the pair kept from the last verified run, if its
  // trusted comment verifies with the key.
  std::optional<std::int64_t> KeptSigningTime() const;
  // The list, and with a key its signature, take their own names.
  bool KeepPair() const;

  std::optional<TMinisignKey> key_;
  std::string productCode_;
  TListState state_ = TListState::Absent;
  std::optional<TMinisignSignature> signature_;
  std::optional<TChecksumList> list_;
  // The block index, once it has passed; shared with the checks that judge by it.
  std::shared_ptr<const TBlockIndex> index_;
  // What they were received as, for the product's trusted pair.
  std::string signatureText_, listText_;
  bool installerVerified_ = false;
  std::unique_ptr<TBlockHasher> upToDate_;  // the up-to-date check under way
  TSha256Digest upToDateLine_{};            // the digest it must come to
  std::unique_ptr<TBlockHasher> keptPart_;  // the judgement of a kept part under way
  std::shared_ptr<const TBlockIndex> keptPartIndex_;  // what it judges by
};

// "Install Program" with a key: the pair that product ProductCode trusts
// (TTrustedPair) must verify with Key and name the installer with the
// SHA-256 of what Installer, an open file, reads. The list is judged at
// once; the installer is copied into memory while it is hashed on the
// hashing thread, and the copy is sealed once it has passed, so that what
// starts is what was hashed. Installer must live until the verdict.
class TLocalInstallerCheck {
public:
  TLocalInstallerCheck(const TMinisignKey& Key, const std::string& ProductCode, win::OpenedProgram& Installer);
  // True once the verdict is known, so that Verdict does not wait.
  bool Done();
  // Nothing when the installer may start; otherwise why not. Asked once.
  std::optional<std::string> Verdict();

private:
  std::optional<std::string> refusal_;    // found before any hashing
  std::unique_ptr<TBlockHasher> hasher_;  // none when refused at once
  TSha256Digest expected_{};
  win::OpenedProgram& installer_;
};
