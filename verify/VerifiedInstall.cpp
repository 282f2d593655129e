// Verified installs: which fetched files are kept and whether the installer may run.
#include "verify/VerifiedInstall.h"

#include "platform/win/Files.h"
#include "verify/FileChecks.h"
#include "verify/FileNames.h"
#include "verify/LocalFiles.h"
#include "verify/ReleaseStamp.h"
#include "verify/TrustedPair.h"
#include "verify/VerificationTexts.h"

namespace {

// Takes every entry Name out of Queue; true when there was one.
bool TakeOut(vcl::TStringList& Queue, const std::string& Name) {
  // Walks the queue from its end so that Delete(i) shifts only entries already passed; every
  // duplicate goes. For example, [A, SHA256SUMS, B, SHA256SUMS] loses index 3, then index 1, and
  // the result is true.
  bool found = false;
  for (int i = Queue.Count() - 1; i >= 0; --i) {
    if (Queue.Strings(i) != Name) continue;
    Queue.Delete(i);
    found = true;
  }
  return found;
}

// These two files are judged by checks of their own and never by a line of the list, so the
// list-based queries below skip them.
bool IsListOrSignature(const std::string& Name) {
  return Name == kChecksumListName || Name == kChecksumSignatureName;
}

// The list and its signature are received under these names until both
// have passed.
constexpr const char* kReceivedSuffix = ".new";

std::string Received(const char* Name) { return Name + std::string(kReceivedSuffix); }

// Removes both received copies, so that a run that fails leaves in place the pair it found under
// the folder's own names.
void DiscardReceivedPair() {
  win::DeleteFileA(Received(kChecksumSignatureName).c_str());
  win::DeleteFileA(Received(kChecksumListName).c_str());
}

}  // namespace

std::string TVerifiedInstall::ReceivedName(const std::string& RemoteName) const {
  // Without a key, the signature keeps its own name. It stays where the queue put it and is
  // fetched unchecked.
  if (RemoteName == kInstallerRemoteName) return kInstallerFile;
  if (RemoteName == kChecksumListName || (key_ && RemoteName == kChecksumSignatureName))
    return RemoteName + kReceivedSuffix;
  return RemoteName;
}

void TVerifiedInstall::RunStarted(std::optional<TMinisignKey> Key, std::string ProductCode) {
  // Every per-run field is reset, so that no list, index, pending hash or received text from an
  // earlier run carries over.
  key_ = std::move(Key);
  productCode_ = std::move(ProductCode);
  state_ = TListState::Absent;
  signature_.reset();
  list_.reset();
  installerVerified_ = false;
  upToDate_.reset();
  index_.reset();
  keptPart_.reset();
  keptPartIndex_.reset();
  signatureText_.clear();
  listText_.clear();
  // The folder's older pair is taken over here, before JudgeSignature reads the kept pair through
  // KeptSigningTime.
  if (key_) TTrustedPair::TakeOverFolderPair(*key_, productCode_);
}

bool TVerifiedInstall::Plan(vcl::TStringList& Queue, std::string& Why) {
  // The list is taken out wherever it stood and put back at the front. Without a key, the
  // signature is left in place.
  const bool listed = TakeOut(Queue, kChecksumListName);
  if (!key_) {
    if (!listed) return true;
    Queue.Insert(0, kChecksumListName);
    state_ = TListState::Expected;
    return true;
  }
  const bool signatureListed = TakeOut(Queue, kChecksumSignatureName);
  if (!listed || !signatureListed) {
    state_ = TListState::Refused;
    Why = std::string("the product folder has no ") + (listed ? kChecksumSignatureName : kChecksumListName);
    return false;
  }
  // Inserting the list and then the signature at 0 puts the signature first and the list second.
  // JudgeList needs the signature_ that JudgeSignature sets.
  Queue.Insert(0, kChecksumListName);
  Queue.Insert(0, kChecksumSignatureName);
  state_ = TListState::Expected;
  return true;
}

bool TVerifiedInstall::Unlisted(const std::string& RemoteName) const {
  // A file can only be unlisted once a list is in force. Before that, or for the list and
  // signature themselves, every file may be fetched.
  return state_ == TListState::InForce && !IsListOrSignature(RemoteName) && !list_->Find(RemoteName);
}

std::string TVerifiedInstall::ListedDigest(const std::string& RemoteName) const {
  if (state_ != TListState::InForce || IsListOrSignature(RemoteName)) return {};
  const TSha256Digest* listed = list_->Find(RemoteName);
  return listed ? HexText(*listed) : std::string();
}

bool TVerifiedInstall::IndexListed() const {
  return state_ == TListState::InForce && list_->Find(kBlockIndexName);
}

bool TVerifiedInstall::StartKeptPartCheck(const std::string& RemoteName, const std::string& PartName,
                                          std::int64_t Length) {
  keptPart_.reset();
  const TFileBlocks* blocks = index_ ? index_->Find(RemoteName) : nullptr;
  if (!blocks) return false;
  // This shared copy keeps the index alive while the hasher uses the blocks pointer into it, even
  // if index_ is replaced.
  keptPartIndex_ = index_;
  // No block follows: the hasher reads the part, judging its blocks, and is done.
  keptPart_ = std::make_unique<TBlockHasher>(1);
  keptPart_->JudgeBlocks(*blocks);
  keptPart_->HashFileFirst(PartName, Length);
  return true;
}

std::optional<std::int64_t> TVerifiedInstall::KeptPartResult() {
  // No judgement was started, so no byte of the part counts as good. A failed read (Finish empty)
  // also gives 0.
  if (!keptPart_) return 0;
  if (!keptPart_->Hashed()) return std::nullopt;
  const bool read = keptPart_->Finish().has_value();
  const std::int64_t good = read ? keptPart_->GoodEnd() : 0;
  keptPart_.reset();
  return good;
}

bool TVerifiedInstall::StartUpToDateCheck(const std::string& RemoteName, const std::string& LocalName) {
  upToDate_.reset();
  if (state_ != TListState::InForce || IsListOrSignature(RemoteName)) return false;
  // The index is always fetched: the run needs it in memory.
  if (RemoteName == kBlockIndexName && IndexListed()) return false;
  const TSha256Digest* listed = list_->Find(RemoteName);
  if (!listed) return false;
  upToDateLine_ = *listed;
  // No block follows: the hasher reads the whole local file and is done.
  upToDate_ = std::make_unique<TBlockHasher>(1);
  upToDate_->HashFileFirst(LocalName, -1);
  return true;
}

std::optional<bool> TVerifiedInstall::UpToDateResult() {
  // No check is under way, so there is nothing to skip. A hash that could not be read gives false,
  // and the file is fetched.
  if (!upToDate_) return false;
  if (!upToDate_->Hashed()) return std::nullopt;
  const auto digest = upToDate_->Finish();
  upToDate_.reset();
  return digest && *digest == upToDateLine_;
}

std::unique_ptr<TFtpFileCheck> TVerifiedInstall::CheckFor(const std::string& RemoteName) {
  // The signature gets its check only with a key and while the list is still expected. After
  // JudgeList sets InForce, neither file is checked again.
  if (state_ == TListState::Expected && key_ && RemoteName == kChecksumSignatureName)
    return std::make_unique<TContentCheck>(kMaxSignatureFileSize,
                                           [this](std::string_view c) { return JudgeSignature(c); });
  if (state_ == TListState::Expected && RemoteName == kChecksumListName)
    return std::make_unique<TContentCheck>(TChecksumList::MaxSize,
                                           [this](std::string_view c) { return JudgeList(c); });
  if (state_ != TListState::InForce || IsListOrSignature(RemoteName)) return nullptr;
  if (RemoteName == kBlockIndexName && IndexListed())
    return std::make_unique<TContentCheck>(TBlockIndex::MaxSize,
                                           [this](std::string_view c) { return JudgeIndex(c); });
  const TSha256Digest* digest = list_->Find(RemoteName);
  if (!digest) return nullptr;
  // The index and the remote name are passed along, so that a file listed in the block index can
  // also be judged block by block.
  return std::make_unique<TDigestCheck>(*digest, RemoteName + " " + InLanguage(kNoChecksumMatch), index_, RemoteName);
}

// The index is judged against its line before it is read: it is as
// trustworthy as the list.
std::optional<std::string> TVerifiedInstall::JudgeIndex(std::string_view Content) {
  // CheckFor creates this check only when IndexListed() is true, so Find cannot return null here.
  // The content is hashed before it is parsed, so that bytes the list does not vouch for are never
  // parsed.
  TSha256 sha;
  sha.Update(Content.data(), Content.size());
  if (sha.Final() != *list_->Find(kBlockIndexName)) return std::string(kBlockIndexName) + " " + InLanguage(kNoChecksumMatch);
  std::string why;
  auto index = TBlockIndex::Parse(Content, why);
  if (!index) return std::string(kBlockIndexName) + ": " + why;
  index_ = std::make_shared<const TBlockIndex>(std::move(*index));
  return std::nullopt;
}

// Checked before the list is fetched: an older release or another product's
// is refused before any other file comes.
std::optional<std::string> TVerifiedInstall::JudgeSignature(std::string_view Content) {
  // The text is kept even when the checks below fail. Only the trusted comment can be verified
  // now; the signature over the list is checked in JudgeList once the list arrives.
  signature_ = ParseMinisignSignature(Content);
  signatureText_ = Content;
  const std::string name = kChecksumSignatureName;
  if (!signature_) return name + " is not a minisign signature";
  if (const auto wrong = VerifyTrustedComment(*key_, *signature_)) return name + ": " + *wrong;
  std::string why;
  const auto stamp = ParseReleaseStamp(signature_->TrustedComment, why);
  if (!stamp) return name + ": " + why;
  // A stamp with an empty product name is accepted by any product.
  if (!stamp->Product.empty() && stamp->Product != productCode_) return OtherProductText(stamp->Product, productCode_);
  const auto kept = KeptSigningTime();
  // The comparison is strict: with a kept time of 1000, an offer signed at 999 is refused and one
  // signed at 1000 passes, so the same release can be fetched again.
  if (kept && stamp->SignedAt < *kept) return OlderReleaseText(SigningDate(stamp->SignedAt), SigningDate(*kept));
  return std::nullopt;
}

std::optional<std::int64_t> TVerifiedInstall::KeptSigningTime() const {
  // Any failure to read, parse, verify or stamp the kept pair gives no floor, and then any signing
  // time is accepted.
  const auto kept = TTrustedPair::Read(productCode_);
  const auto signature = kept ? ParseMinisignSignature(kept->Signature) : std::nullopt;
  if (!signature || VerifyTrustedComment(*key_, *signature)) return std::nullopt;
  std::string why;
  const auto stamp = ParseReleaseStamp(signature->TrustedComment, why);
  if (!stamp) return std::nullopt;
  return stamp->SignedAt;
}

// With a key the product's trusted pair is replaced first, in one step;
// then the folder's copies, which sha256sum -c and minisign -V read, take
// their names, each on the disk before the next file is fetched.
bool TVerifiedInstall::KeepPair() const {
  // The product's pair file is written first. If that fails, the folder's copies keep their old
  // names and the run stops.
  if (key_ && !TTrustedPair{signatureText_, listText_}.Write(productCode_)) return false;
  // The write-through flag makes each move return only after it has reached the disk.
  constexpr win::DWORD kDurably = win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH;
  if (key_ && !win::MoveFileExA(Received(kChecksumSignatureName).c_str(), kChecksumSignatureName, kDurably))
    return false;
  return win::MoveFileExA(Received(kChecksumListName).c_str(), kChecksumListName, kDurably);
}

std::optional<std::string> TVerifiedInstall::JudgeList(std::string_view Content) {
  std::string why;
  // The list is parsed before it is verified. Without a key it is only parsed, so it guards
  // against damage and not against replacement.
  auto list = TChecksumList::Parse(Content, why);
  if (!list) return std::string(kChecksumListName) + ": " + why;
  if (key_) {
    if (!signature_) return std::string(kChecksumListName) + " has no signature";
    if (const auto wrong = VerifyMinisign(*key_, *signature_, Content))
      return std::string(kChecksumListName) + ": " + *wrong;
  }
  list_ = std::move(list);
  listText_ = Content;
  // From here on, CheckFor gives every other listed file a digest check, and Unlisted skips files
  // the list does not name.
  state_ = TListState::InForce;
  return std::nullopt;
}

bool TVerifiedInstall::FileEnded(const std::string& RemoteName, bool Received) {
  // When the list (or, with a key, the signature) did not come or failed its check, the run stops
  // only with a key. Without a key, the run goes on with the state Refused, and CheckFor then
  // fetches files unchecked.
  if (!Received && (RemoteName == kChecksumListName || (key_ && RemoteName == kChecksumSignatureName))) {
    state_ = TListState::Refused;
    DiscardReceivedPair();
    return !key_;
  }
  // The signature ended before the list, so reaching the list's end while InForce means both have
  // passed, and only then is the pair kept.
  if (Received && RemoteName == kChecksumListName && state_ == TListState::InForce && !KeepPair()) {
    state_ = TListState::Refused;
    DiscardReceivedPair();
    return false;
  }
  // The flag is set only for an installer received while a list was in force. Without a key, that
  // list is unsigned.
  if (Received && RemoteName == kInstallerRemoteName && state_ == TListState::InForce) installerVerified_ = true;
  return true;
}

std::string TVerifiedInstall::Summary() const {
  const bool inForce = state_ == TListState::InForce;
  // With a key, there are only two outcomes. Without a key, a state of Absent or Expected gives
  // "".
  if (key_) return inForce ? "verified" : "not verified";
  if (inForce) return "checked against an unsigned checksum list";
  if (state_ == TListState::Refused) return "not checked: the checksum list was refused";
  return "";
}

TLocalInstallerCheck::TLocalInstallerCheck(const TMinisignKey& Key, const std::string& ProductCode,
                                           win::OpenedProgram& Installer)
    : installer_(Installer) {
  // Each refusal below sets refusal_ and returns with no hasher_. Done is then true at once, and
  // Verdict gives the refusal.
  TTrustedPair::TakeOverFolderPair(Key, ProductCode);
  const auto kept = TTrustedPair::Read(ProductCode);
  if (!kept) {
    refusal_ = "no verified checksum list in the local folder";
    return;
  }
  const std::string& listText = kept->List;
  const auto signature = ParseMinisignSignature(kept->Signature);
  if (!signature) {
    refusal_ = std::string(kChecksumSignatureName) + " is not a minisign signature";
    return;
  }
  // The whole list is verified against the signature before it is parsed or trusted to name the
  // installer.
  if (const auto wrong = VerifyMinisign(Key, *signature, listText)) {
    refusal_ = std::string(kChecksumListName) + ": " + *wrong;
    return;
  }
  std::string why;
  const auto list = TChecksumList::Parse(listText, why);
  if (!list) {
    refusal_ = std::string(kChecksumListName) + ": " + why;
    return;
  }
  const TSha256Digest* expected = list->Find(kInstallerRemoteName);
  if (!expected) {
    refusal_ = std::string("the checksum list does not name ") + kInstallerRemoteName;
    return;
  }
  expected_ = *expected;
  // A negative result from MakeCopy means no copy was made, and the reason is in why.
  const int copy = installer_.MakeCopy(why);
  if (copy < 0) {
    refusal_ = std::string(kInstallerFile) + " was not started: " + why;
    return;
  }
  // No block follows: the hasher reads the whole installer and is done.
  hasher_ = std::make_unique<TBlockHasher>(1);
  hasher_->HashOpenFileFirst(installer_.Descriptor(), -1, copy);
}

// With no hasher, the refusal is already known, so Verdict never has to wait.
bool TLocalInstallerCheck::Done() { return !hasher_ || hasher_->Hashed(); }

std::optional<std::string> TLocalInstallerCheck::Verdict() {
  if (!hasher_) return refusal_;
  const auto digest = hasher_->Finish();
  std::string why;
  // The copy is sealed before the digest is compared. A failed seal refuses the start even when
  // the digest matches.
  if (!installer_.SealCopy(why)) return std::string(kInstallerFile) + " was not started: " + why;
  // A hash that could not be read (Finish empty) is refused the same way as a digest that differs
  // from the list.
  if (!digest || *digest != expected_) return std::string(kInstallerFile) + " " + InLanguage(kNoChecksumMatch);
  return std::nullopt;
}
