// TFtpLog: the history lines of its client's events, appended to a text file.
#include "ftp/FtpLog.h"

#include "errors/CommErrors.h"
#include "ftp/FtpClient.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/TextFile.h"
#include "winsock/WsResolver.h"

namespace {

constexpr int FileNotFound = 2;

// Both opening and writing failures end up here, so the caller sees one exception type that
// carries the numeric code along with its text.
[[noreturn]] void RaiseInOutError(int code) {
  throw vcl::EInOutError(ErrorCodeText(code), code);
}

}  // namespace

// A log placed beside clients is taken by the first of them that has no log.
TFtpLog::TFtpLog(vcl::TComponent* AOwner) : TBaseComponent(AOwner) {
  if (!AOwner) return;
  // The loop stops as soon as client_ is no longer null, so clients after a linked one are not
  // visited.
  for (int i = 0; i < AOwner->ComponentCount() && !client_; ++i) {
    auto* client = dynamic_cast<TCustomFtpClient*>(AOwner->Components(i));
    if (client && !client->FtpLog()) client->SetFtpLog(this);
  }
}

// The component base tells the linked client that this log is going.
TFtpLog::~TFtpLog() = default;

// Setting the same client again does nothing. The old client's free notification is removed and
// one is registered with the new client, so Notification can clear client_ when that client is
// freed.
void TFtpLog::SetFtpClient(TCustomFtpClient* Value) {
  if (client_ == Value) return;
  if (client_) client_->RemoveFreeNotification(this);
  client_ = Value;
  if (client_) client_->FreeNotification(this);
}

void TFtpLog::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  TBaseComponent::Notification(AComponent, Operation);
  // Clearing client_ here keeps EventText from reading a client that has been freed.
  if (Operation == vcl::opRemove && AComponent == client_) client_ = nullptr;
}

std::string TFtpLog::EventText(TFtpLogCode LogCode) const {
  // Without a client the lines still say what happened, with empty values.
  const TCustomFtpClient* c = client_;
  const std::string none;
  switch (LogCode) {
    case flDisconnected: return "Disconnected";
    case flConnected: return "Connected to " + (c ? c->ServerAddress() : none);
    case flLoggedOut: return (c ? c->UserName() : none) + " logged out";
    case flLoggedIn: return (c ? c->UserName() : none) + " logged in";
    case flDeleting: return "Deleting " + (c ? c->RemoteFileName() : none);
    case flRenaming: return "Renaming " + (c ? c->RemoteFileName() : none);
    case flDownloading: return "Downloading " + (c ? c->RemoteFileName() : none);
    case flUploading: return "Uploading " + (c ? c->LocalFileName() : none);
    case flTransferComplete:
      return "Transfer complete. " + std::to_string(c ? c->BytesTransferred() : 0) +
             " bytes Transferred";
    case flRestarting:
      return "Attempting re-transfer at " + std::to_string(c ? c->RestartPosition() : 0) + " bytes";
    case flTimedOut: return "Transfer timed out";
    case flAborted: return "Transfer aborted by user";
    case flPlainLogin:
      return (c ? c->ServerAddress() : none) + " refused TLS; logging in without encryption";
    case flServerChanged:
      // With no client, this line leaves out the address and port entirely rather than printing
      // empty values.
      return c ? "Changing to server " + HostPortText(c->ServerAddress(), c->WsPort()) : "Changing to server";
  }
  return {};
}

void TFtpLog::UpdateLog(TFtpLogCode LogCode) {
  // When the log is disabled or has no file name, the event is dropped silently and nothing is
  // raised.
  if (!enabled_ || historyName_.empty()) return;
  win::TextFile file;
  file.Assign(historyName_);
  int rc = file.Append();
  // If the history file does not exist yet, it is created instead of treated as an error.
  if (rc == FileNotFound) rc = file.Rewrite();
  if (rc != 0) RaiseInOutError(rc);
  const std::string line = vcl::DateTimeToStr(vcl::Now()) + " : " + EventText(LogCode);
  rc = file.Writeln(line);
  // Close runs even after a failed write. The write's error code takes precedence over any error
  // from closing.
  const int closed = file.Close();
  if (rc == 0) rc = closed;
  if (rc != 0) RaiseInOutError(rc);
}
