// Resuming across runs: a file whose part an earlier run kept (it was ended
// by Exit, a stop, a crash, a kill or a power cut) goes on from that part
// with SIZE and REST, when the part's record still matches the file, and,
// with a block index, from its last whole block that matches. A part
// the server no longer matches is dropped and the file fetched whole; no
// part outlives its file's arrival, and parts older than 30 days go at start.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "app/KeptParts.h"
#include "app/uGetUpdateFile.h"
#include "errors/ErrorCodes.h"
#include "platform/vcl/SysUtils.h"
#include "verify/VerificationTexts.h"

TKeptParts TGetUpdateFile::KeptParts() const { return TKeptParts(ProductCode); }

void TGetUpdateFile::RemoveStaleParts() {
  const vcl::TDateTime cutoff = vcl::Date() - kStaleInstallerDays;
  KeptParts().RemoveStale(
      [cutoff](std::chrono::system_clock::time_point Written) { return vcl::TimePointToDateTime(Written) < cutoff; });
}

// With retries off, nothing is resumed: a part left over is dropped and the
// file is fetched as it always was.
void TGetUpdateFile::RetrieveFromKeptPart() {
  const std::string received = Verification.ReceivedName(CurrentFile), local = LocalPathOf(CurrentFile);
  const TKeptParts parts = KeptParts();
  std::optional<TKeptParts::TResumable> kept;
  if (MaxRetries > 0) kept = parts.Resumable(received, CurrentFile, Verification.ListedDigest(CurrentFile));
  else parts.Drop(received);
  if (kept && Verification.StartKeptPartCheck(CurrentFile, TKeptParts::PartOf(local), kept->Length)) {
    keptPart_ = kept;
    StatusBar1->SetSimpleText(CurrentFile + " " + InLanguage(kCheckingKeptPart));
    KeptPartTimer->SetEnabled(true);
    return;
  }
  RetrieveKept(kept);
}

// The part's judgement is in: it goes on from its last whole block that
// matches, or, with none, the file is fetched whole.
void TGetUpdateFile::KeptPartTimerTimer(vcl::TObject*) {
  const auto good = Verification.KeptPartResult();
  if (!good) return;
  KeptPartTimer->SetEnabled(false);
  auto kept = std::exchange(keptPart_, std::nullopt);
  if (kept && *good > 0) {
    kept->Length = std::min(kept->Length, *good);
  } else {
    KeptParts().Drop(Verification.ReceivedName(CurrentFile));
    kept.reset();
  }
  RetrieveKept(kept);
}

void TGetUpdateFile::RetrieveKept(const std::optional<TKeptParts::TResumable>& Kept) {
  const std::string local = LocalPathOf(CurrentFile);
  partRecorded_ = false;
  resumedFromEarlierRun_ = Kept.has_value();
  if (Kept) FtpClient1->AdoptPartialFile(TKeptParts::PartOf(local), local, Kept->WholeSize);
  const int64_t from = Kept ? Kept->Length : 0;
  FtpClient1->SetRestartPosition(from);
  transfer_.Start(from, TProgressView::Clock::now());
  FtpClient1->Retrieve(CurrentFile, local, Kept ? rmRestart : rmReplace, fileCheck_.get());
}

// Once the first bytes are here the server's size is known: the part's
// record is written, once per file.
void TGetUpdateFile::RecordPart() {
  if (partRecorded_ || MaxRetries == 0) return;
  const std::string local = LocalPathOf(CurrentFile);
  if (FtpClient1->PartialFileName() != TKeptParts::PartOf(local)) return;
  partRecorded_ = true;
  KeptParts().Write(Verification.ReceivedName(CurrentFile),
                    {CurrentFile, FtpClient1->FileSize(), Verification.ListedDigest(CurrentFile)});
}

void TGetUpdateFile::DropPartOf(const std::string& RemoteName) {
  KeptParts().Drop(Verification.ReceivedName(RemoteName));
}

void TGetUpdateFile::DiscardPart() {
  FtpClient1->DiscardPartialFile();
  DropPartOf(CurrentFile);
}

// A file refused whole (its check, or more bytes than it should have) keeps
// no part. One that went on from an earlier run's part is then fetched
// whole, once: the part was of another file.
bool TGetUpdateFile::ResumedPartRefused(int32_t ErrorCode) {
  // A block that did not match refuses only what came from it on.
  if (ErrorCode != ecDataError || BadBlockReason(ErrorCode)) return false;
  DiscardPart();
  if (!resumedFromEarlierRun_) return false;
  resumedFromEarlierRun_ = false;
  fileCheck_ = Verification.CheckFor(CurrentFile);
  RetrieveFromKeptPart();
  return true;
}
