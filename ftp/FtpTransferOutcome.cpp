// The outcome of a listing or retrieve. Two parties have their say: the data
// connection, which the server closes once it has sent everything, and the
// server's final reply to the transfer command. They may come in either
// order; the transfer succeeds only once both have come and agree, and fails
// as soon as either reports a failure. Each transfer ends with exactly one
// event: fsDataAvailable or fsTransferDone, or one error.
#include <string>

#include "errors/ErrorCodes.h"
#include "ftp/FtpClient.h"

// The transfer command's own replies: the preliminary one may announce the
// size, the final one says whether the server sent everything.
void TCustomFtpClient::TransferReply(int32_t Code) {
  if (Code < 200) {
    if (transfer_.CheckSize) transfer_.AnnouncedSize = AnnouncedSize(reply_.Text());
    return;
  }
  transfer_.CommandSent = false;
  StopReplyGrace();
  // After a data connection error a negative reply says why; a positive
  // one cannot make the broken transfer whole.
  if (transfer_.DataError != 0) {
    if (Code >= 400) FailTransfer(Code, reply_.Text());
    else FailDataTransfer();
    return;
  }
  if (Code == 226 || Code == 250) {
    transfer_.ReplyPositive = true;
    FinishTransferIfDone();
    return;
  }
  // What has arrived already is kept for the next attempt, which then asks
  // only for the rest.
  if (keepPartialFile_) {
    const TFtpState transferState = state_;
    ReadPendingData();
    if (state_ != transferState) return;  // the local file failed meanwhile
  }
  FailTransfer(Code, reply_.Text());
}

// The server closed the data connection: what is still pending is read,
// and the transfer waits for the final reply, if that has not come yet,
// for no longer than the grace.
void TCustomFtpClient::DataClosed() {
  const TFtpState transferState = state_;
  if (transferState != TFtpState::Listing && transferState != TFtpState::Retrieving) return;
  ReadPendingData();
  if (state_ != transferState) return;  // failed meanwhile
  // Blocks the file check cannot take yet are still in the socket.
  if (transfer_.CheckWaits) {
    transfer_.CloseWaits = true;
    return;
  }
  CloseDataSockets();
  transfer_.DataEnded = true;
  FinishTransferIfDone();
  if (state_ == transferState) StartReplyGrace();
}

// The size announced is that of the whole file, or, for a resumed file, of
// either the whole file or its rest: servers differ.
bool TCustomFtpClient::AnnouncedSizeMet() const {
  const int64_t announced = transfer_.AnnouncedSize;
  if (announced < 0 || bytesTransferred_ == announced) return true;
  return transfer_.ResumedAt >= 0 && transfer_.ResumedAt + bytesTransferred_ == announced;
}

// A resumed file is whole only at the size the server gave for it. More
// means the server sent the file from its start, whatever it said to REST:
// the part kept is dropped, so that the next attempt asks for all of it.
bool TCustomFtpClient::ResumedSizeMet() {
  if (transfer_.ResumedAt <= 0 || transfer_.WholeSize < 0) return true;
  const int64_t total = transfer_.ResumedAt + bytesTransferred_;
  if (total == transfer_.WholeSize) return true;
  const bool cutShort = total < transfer_.WholeSize;
  FailTransfer(cutShort ? ecDeviceRead : ecDataError,
               "Resumed at " + std::to_string(transfer_.ResumedAt) + " bytes, received " +
                   std::to_string(bytesTransferred_) + " more of a file of " +
                   std::to_string(transfer_.WholeSize) + " bytes; the file was not kept");
  if (!cutShort) DiscardPartialFile();
  return false;
}

// SIZE answered before a resumption: the part kept is resumed only when the
// server names the file's whole size and the part fits in it; otherwise
// the file is fetched from its first byte, without REST.
void TCustomFtpClient::WholeSizeReply(int32_t Code) {
  transfer_.SizeWritten = false;
  transfer_.WholeSize = Code == 213 ? SizeReplyValue(reply_.Text()) : -1;
  // A part of a file whose size has changed since is of another file.
  const bool changed = transfer_.KeptWholeSize >= 0 && transfer_.WholeSize != transfer_.KeptWholeSize;
  if (transfer_.WholeSize < transfer_.ResumedAt || changed) {
    transfer_.WholeSize = -1;
    commands_.Pop();  // the REST that waits
    RestartFromZero();
  }
  if (!abortFlag_) SendNextCommand();
}

void TCustomFtpClient::FinishTransferIfDone() {
  if (!transfer_.ReplyPositive || !transfer_.DataEnded || transfer_.VerdictWaits) return;
  // Aborted: what arrived after the abort was not written.
  if (abortFlag_) {
    FailTransfer(ecCancelRequested);
    return;
  }
  if (!ResumedSizeMet()) return;
  if (!AnnouncedSizeMet()) {
    // Fewer bytes may come whole at the next attempt; more never will.
    const bool cutShort = bytesTransferred_ < transfer_.AnnouncedSize;
    FailTransfer(cutShort ? ecDeviceRead : ecDataError,
                 "Received " + std::to_string(bytesTransferred_) + " bytes of the " +
                     std::to_string(transfer_.AnnouncedSize) + " announced; the file was not kept");
    return;
  }
  if (state_ == TFtpState::Listing) {
    PostStatus(fsDataAvailable, listing_.Text());
    return;
  }
  // A file its check refuses keeps its temporary name only until it is
  // discarded; an earlier copy under its own name stays.
  if (TFtpFileCheck* const check = FileCheck()) {
    // The hashing thread may still be at the file's last blocks.
    if (!check->Ready(true, CheckWake())) {
      transfer_.VerdictWaits = true;
      return;
    }
    // A whole file the check refuses is not kept as a part either, unless
    // the check still vouches for its first bytes.
    if (const auto refused = check->Verdict()) {
      const bool partGood = check->EarlyRefusal().has_value();
      FailTransfer(ecDataError, *refused);
      if (!partGood) DiscardPartialFile();
      return;
    }
  }
  if (const uint32_t rc = CommitLocalFile()) {
    ReportFileError(rc);
    return;
  }
  PostStatus(fsTransferDone);
}

// The data connection's error is the outcome, with its words when it has some.
void TCustomFtpClient::FailDataTransfer() {
  // A copy: the transfer's state may be reset before the text is posted.
  const std::string text = transfer_.DataErrorText;
  FailTransfer(transfer_.DataError, TextIfAny(text));
}

// Ends the transfer at once with one error. Its final reply, if still to
// come, is then owed by an ended operation and taken without a report.
// The final reply still due gets the grace.
void TCustomFtpClient::FailTransfer(int32_t Code, std::optional<std::string_view> Text) {
  abortFlag_ = true;
  transfer_.CheckWaits = transfer_.CloseWaits = transfer_.VerdictWaits = false;
  commands_.Clear();
  CloseDataSockets();
  DiscardLocalFile();
  PostError(Code, Text);
  StartReplyGrace();
}

// The check has found wrong bytes before the file's end: the transfer ends
// at once, with the part kept for the next attempt, which goes on from the
// bytes the check still vouches for.
bool TCustomFtpClient::EndedByCheck(TFtpFileCheck& Check) {
  const auto refused = Check.EarlyRefusal();
  if (!refused) return false;
  FailTransfer(ecDataError, refused->Why);
  return true;
}
