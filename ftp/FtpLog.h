#pragma once
// TFtpLog: a human-readable history of an FTP client's activity, one line
// per history event appended to a text file.

#include <string>

#include "ftp/FtpTypes.h"
#include "port/BaseComponent.h"

class TCustomFtpClient;

class TFtpLog : public TBaseComponent {
public:
  explicit TFtpLog(vcl::TComponent* AOwner);
  ~TFtpLog() override;

  // Lines are written only while enabled.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value) { enabled_ = Value; }
  // A relative name is taken relative to the current folder.
  const std::string& FtpHistoryName() const { return historyName_; }
  void SetFtpHistoryName(const std::string& Value) { historyName_ = Value; }
  // The client whose values the lines quote; the client sets it when it is
  // given this log.
  TCustomFtpClient* FtpClient() const { return client_; }
  void SetFtpClient(TCustomFtpClient* Value);

  // Appends the line of one history event: date and time, " : ", the
  // event's text. Input/output failures raise vcl::EInOutError.
  virtual void UpdateLog(TFtpLogCode LogCode);

  // The event's text as the line shows it (without date and time).
  std::string EventText(TFtpLogCode LogCode) const;

protected:
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

private:
  bool enabled_ = false;
  std::string historyName_ = "COMMFTP.HIS";
  TCustomFtpClient* client_ = nullptr;
};
