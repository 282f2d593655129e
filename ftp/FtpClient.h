#pragma once
// The FTP client component: an event-driven FTP client on a Winsock port.
// The control connection is the port's own connection; commands are written
// with SendString and reply lines are cut out by a data packet. Listings and
// files come over a second connection of the client's own socket component.
// Every operation returns at once; results arrive as events on the thread
// that created the client, through its hidden window.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/FtpCommandStack.h"
#include "ftp/FtpFileCheck.h"
#include "ftp/FtpListingBuffer.h"
#include "ftp/FtpReply.h"
#include "ftp/FtpTypes.h"
#include "packet/DataPacket.h"
#include "platform/vcl/UtilityWindow.h"
#include "platform/win/FileStream.h"
#include "platform/wsock32/Tls.h"
#include "winsock/WsPort.h"
#include "winsock/WsSocket.h"

// Private messages of the client's hidden window.
constexpr win::UINT FM_FTP_ERROR = 2845;    // error code, posted text or 0
constexpr win::UINT FM_FTP_LOG = 2846;      // TFtpLogCode, 0
constexpr win::UINT FM_FTP_REPLY = 2847;    // reply code, posted line
constexpr win::UINT FM_FTP_STATUS = 2848;   // TFtpStatusCode, posted text or 0
constexpr win::UINT FM_FTP_TIMEOUT = 2849;  // 0, 0
constexpr win::UINT FM_FTP_TLS = 2850;      // a socket whose TLS handshake can go on, 0
constexpr win::UINT FM_FTP_CHECK = 2851;    // the file check is ready again, 0
// The connect timer's identifier on the hidden window.
constexpr win::UINT_PTR FtpConnectTimerId = 1;
// The timer that bounds the wait for the final reply of a transfer whose
// data connection has ended.
constexpr win::UINT_PTR FtpReplyGraceTimerId = 2;
// The timer that bounds a TLS handshake.
constexpr win::UINT_PTR FtpTlsHandshakeTimerId = 3;
// The head of the error text of a control connection whose TLS failed
// ("No secure connection to host:port: reason").
inline constexpr const char* kNoSecureConnection = "No secure connection to ";

// Where the client is; every state after Idle is "busy".
enum class TFtpState : uint8_t {
  Closed,         // no control connection
  LoggingIn,      // connected; greeting, USER, PASS, ACCT
  Idle,           // logged in, no operation running
  Listing,        // ListDir: commands and the listing's data connection
  Retrieving,     // Retrieve: commands and the file's data connection
  FolderCommand,  // ChangeDir or CurrentDir waits for its reply
};

// The history log knows its client; the client knows the log only by name.
class TFtpLog;

class TCustomFtpClient : public TCustomWinsockPort {
public:
  explicit TCustomFtpClient(vcl::TComponent* AOwner);
  ~TCustomFtpClient() override;

  // ---- operations: false when the current state does not accept them
  bool Login();
  bool Logout();
  // QUIT, and the connection closed at once without waiting for its reply:
  // a server that is left is never waited on.
  bool Abandon();
  bool ChangeDir(const std::string& Folder);
  bool CurrentDir();
  bool ListDir(const std::string& Folder, bool Full);
  // A Check, when given, sees the file's blocks and decides whether it is
  // kept; it must live until the retrieve has ended.
  bool Retrieve(const std::string& RemoteName, const std::string& LocalName,
                TFtpRetrieveMode Mode, TFtpFileCheck* Check = nullptr);
  bool Abort();
  bool IsConnected() const { return state_ != TFtpState::Closed; }

  // Offset at which an rmRestart retrieve resumes; Retrieve corrects it to
  // the local file's size when it is larger or negative.
  int64_t RestartPosition() const { return restartPosition_; }
  void SetRestartPosition(int64_t Value) { restartPosition_ = Value; }
  // Bytes received in the current (or last) listing or file.
  int64_t BytesTransferred() const { return bytesTransferred_; }
  // The current file's whole size as the server gave it: for a resumed file
  // the answer to SIZE (servers announce either the whole file or its
  // rest), else "(N bytes)" in the preliminary reply; -1 when it named none.
  int64_t FileSize() const {
    return transfer_.ResumedAt > 0 && transfer_.WholeSize >= 0 ? transfer_.WholeSize : transfer_.AnnouncedSize;
  }

  TFtpState State() const { return state_; }
  // Commands waiting on the stack for the reply to the previous one.
  uint8_t PendingCommands() const { return commands_.Count(); }
  // The names of the file being retrieved, for the history log.
  const std::string& RemoteFileName() const { return remoteFileName_; }
  const std::string& LocalFileName() const { return localFileName_; }

  // Between the attempts at one file: a replacing retrieve that fails keeps
  // what it received under its temporary name, and an rmRestart retrieve of
  // the same local file goes on from there and takes the local name once
  // complete. Off (the default), a failed retrieve leaves nothing behind.
  bool KeepPartialFile() const { return keepPartialFile_; }
  void SetKeepPartialFile(bool Value) { keepPartialFile_ = Value; }
  // Bytes kept for LocalName by a failed retrieve; 0 when nothing is kept.
  int64_t PartialFileSize(const std::string& LocalName) const;
  // Removes what a failed retrieve kept.
  void DiscardPartialFile();
  // A part kept by an earlier run: PartName holds the first bytes of
  // LocalName, of a file whose whole size was WholeSize (-1: unknown). An
  // rmRestart retrieve of LocalName goes on from it, unless SIZE answers
  // another whole size, which fetches the file from its first byte.
  void AdoptPartialFile(const std::string& PartName, const std::string& LocalName, int64_t WholeSize);
  // The temporary name the running retrieve writes to; empty when none.
  const std::string& PartialFileName() const { return partialFileName_; }

  // Once a transfer's data connection has ended, its final reply is waited
  // for this long; a server that stays silent longer loses the connection,
  // so that a late reply can never be taken for another command's.
  int32_t ReplyGraceMs() const { return replyGraceMs_; }
  void SetReplyGraceMs(int32_t Value) { replyGraceMs_ = Value; }
  static constexpr int32_t DefaultReplyGraceMs = 5000;

  // The TLS version of the control connection ("TLSv1.3"); empty while it
  // is not secured.
  std::string ControlTlsVersion();

  // A listing longer than this is reported as an error, not delivered.
  static constexpr std::size_t MaxListingSize = TFtpListingBuffer::DefaultLimit;
  // Replies that answer no command are ignored up to this many; one more
  // ends the connection with an error.
  static constexpr uint32_t MaxStrayReplies = 5;
  // A file received under a temporary name is renamed to its own name once
  // it is complete: its name plus this.
  static constexpr const char* PartialSuffix = ".part";
  static constexpr int MaxPartialNames = 100;

protected:
  // ---- settings (published by TFtpClient)
  const std::string& UserName() const { return userName_; }
  void SetUserName(const std::string& Value) { userName_ = Value; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& Value) { password_ = Value; }
  const std::string& Account() const { return account_; }
  void SetAccount(const std::string& Value) { account_ = Value; }
  bool PassiveMode() const { return passiveMode_; }
  void SetPassiveMode(bool Value) { passiveMode_ = Value; }
  TFtpFileType FileType() const { return fileType_; }
  void SetFileType(TFtpFileType Value) { fileType_ = Value; }
  // Ticks of 55 ms; 0 or less: no timer.
  int32_t TransferTimeout() const { return transferTimeout_; }
  void SetTransferTimeout(int32_t Value) { transferTimeout_ = Value; }
  int32_t ConnectTimeout() const { return connectTimeout_; }
  void SetConnectTimeout(int32_t Value) { connectTimeout_ = Value; }
  // TLS on the control and data connections; the certificate must name
  // ServerAddress and be signed by an authority of TlsCaFile (a PEM file),
  // or of the system's store when that is empty.
  TFtpTlsMode TlsMode() const { return tlsMode_; }
  void SetTlsMode(TFtpTlsMode Value) { tlsMode_ = Value; }
  const std::string& TlsCaFile() const { return tlsCaFile_; }
  void SetTlsCaFile(const std::string& Value) { tlsCaFile_ = Value; }
  // The history log that receives the log codes instead of OnFtpLog; the
  // link is kept on both sides.
  TFtpLog* FtpLog() const { return ftpLog_; }
  void SetFtpLog(TFtpLog* Value);

  TFtpStatusEvent OnFtpStatus;
  TFtpErrorEvent OnFtpError;
  TFtpReplyEvent OnFtpReply;
  TFtpLogEvent OnFtpLog;

  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;
  void SocketConnect() override;
  void SocketDisconnect() override;
  void SocketError(int32_t ErrCode) override;

private:
  // The log quotes the client's settings and adopts a client that has no
  // log; the client uses only the log's public operations.
  friend class TFtpLog;

  // ---- control connection (FtpControl.cpp)
  void WriteCommand(const std::string& Command);
  void PushCommand(std::string Command);
  void SendNextCommand();
  void StartTransferTimer();
  void StopTransferTimer();
  void StartConnectTimer();
  void KillConnectTimer();
  void ReplyLineReceived(vcl::TObject* Sender, const std::string& Line);
  void ReplyLine(int32_t Code, const std::string& Line);
  void HandleReply(int32_t Code);
  bool TakeOwedReply(int32_t Code);
  void StrayReply(int32_t Code);
  void ServerBroke(int32_t Code, const std::string& What);
  void ReleaseHeldCommands();
  void UnexpectedReply(int32_t Code);
  void EnterState(TFtpState NewState);
  void ConnectFailed(int32_t Code);
  void CloseControlConnection();
  bool Busy() const { return state_ > TFtpState::Idle; }
  void PostStatus(TFtpStatusCode Code, std::optional<std::string_view> Text = std::nullopt);
  void PostError(int32_t Code, std::optional<std::string_view> Text = std::nullopt);
  void PostLog(TFtpLogCode Code);
  win::LPARAM KeepText(std::optional<std::string_view> Text);
  std::optional<std::string> TakeText(win::LPARAM Key);
  void WndProc(vcl::TMessage& Message);
  void TransferTimedOut();
  void StartReplyGrace();
  void StopReplyGrace();
  void ReplyGraceExpired();
  void TriggerHandler(win::UINT Msg, win::WPARAM WParam, win::LPARAM LParam);

  // ---- the outcome of a listing or retrieve (FtpTransferOutcome.cpp)
  void TransferReply(int32_t Code);
  void DataClosed();
  void FinishTransferIfDone();
  bool AnnouncedSizeMet() const;
  bool ResumedSizeMet();
  void WholeSizeReply(int32_t Code);
  void FailTransfer(int32_t Code, std::optional<std::string_view> Text = std::nullopt);
  // An error's text, when it has one.
  static std::optional<std::string_view> TextIfAny(const std::string& Text) {
    if (Text.empty()) return std::nullopt;
    return Text;
  }
  void FailDataTransfer();

  // ---- TLS on the control and data connections (FtpTls.cpp)
  bool RequestTls();
  bool ProtectDataConnections();
  bool TlsLoginPending() const;
  void TlsLoginReply(int32_t Code);
  void TlsLoginFailed(int32_t Code, const std::string& Why);
  bool PlainTextAfterTlsAgreed();
  void ControlHandshakeStep(const wsock32::TlsStep& Step);
  void SecureDataConnection();
  void DataHandshakeStep(const wsock32::TlsStep& Step);
  void DataHandshakeFailed(const std::string& Why);
  bool DataUnsecured() const;
  void TlsHandshakeReady(wsock32::SOCKET Socket);
  void TlsHandshakeTimedOut();
  wsock32::TlsClientSettings TlsSettings() const;

  // ---- data connection (FtpDataConnection.cpp)
  bool PrepareDataConnection();
  bool PreparePassive();
  bool PrepareActive();
  void ConnectPassive(std::string_view ReplyText);
  void DataConnectionUp();
  int ReceiveStep();
  void ReadPendingData();
  int ReceiveFileBlock();
  int ReceiveListingBlock();
  void CloseDataConnection();
  void CloseDataSockets();
  void ReportDataError(int32_t Code, std::string Text = {});
  void DataAccept(vcl::TObject* Sender, wsock32::SOCKET Socket);
  void DataConnect(vcl::TObject* Sender, wsock32::SOCKET Socket);
  void DataDisconnect(vcl::TObject* Sender, wsock32::SOCKET Socket);
  void DataError(vcl::TObject* Sender, wsock32::SOCKET Socket, int ErrCode);
  void DataRead(vcl::TObject* Sender, wsock32::SOCKET Socket);
  wsock32::SOCKET ControlSocket();
  // The control connection's address on this side (Local) or the
  // server's; false when it has none.
  bool ControlAddress(bool Local, wsock32::sockaddr_storage& Address);
  // True when the control connection runs over IPv6: the data connections
  // then use EPSV and EPRT.
  bool ControlOnIpv6();
  std::string PassiveCommand();

  // ---- local file of a retrieve (FtpClient.cpp)
  bool OpenLocalFile(TFtpRetrieveMode Mode);
  uint32_t OpenPartialFile();
  uint32_t ResumePartialFile();
  uint32_t ContinueAtRestartPosition(bool DropBeyond);
  void RestartFromZero();
  uint32_t CommitLocalFile();
  void DiscardLocalFile();
  void ReportFileError(uint32_t Code);

  // Settings.
  std::string userName_, password_, account_;
  bool passiveMode_ = false;
  TFtpFileType fileType_ = ftBinary;
  int32_t transferTimeout_ = 1092;
  int32_t connectTimeout_ = 0;
  TFtpLog* ftpLog_ = nullptr;
  TFtpTlsMode tlsMode_ = tmOff;
  std::string tlsCaFile_;

  // Control state.
  TFtpState state_ = TFtpState::Closed;
  TFtpCommandStack commands_;
  TFtpReplyAssembler reply_;
  bool abortFlag_ = false;
  // How far TLS has come on this connection.
  enum class TTlsStep : uint8_t {
    None,       // plain: not asked for, or refused
    AuthSent,   // AUTH TLS waits for its reply
    Handshake,  // agreed: the control connection's handshake is under way
    Secured,    // the control connection carries TLS; the login goes on
    PbszSent,   // logged in; PBSZ 0 waits for its reply
    ProtSent,   // PROT P waits for its reply
    Protected,  // every data connection carries TLS too
  } tlsStep_ = TTlsStep::None;
  // What is known of the running listing or retrieve. It has succeeded once
  // its data connection has closed and the server's final reply to the
  // transfer command was positive, with as many bytes as were announced.
  struct TTransferProgress {
    bool CommandSent = false;      // the final reply to the transfer command is due
    bool ReplyPositive = false;    // it came, and said the transfer is complete
    bool DataEnded = false;        // the server closed the data connection
    bool CheckSize = false;        // an announced size must be met exactly
    int64_t AnnouncedSize = -1;    // "(N bytes)" of the preliminary reply
    bool RestWritten = false;      // REST went out; its reply has not come
    bool SizeWritten = false;      // SIZE went out; its reply has not come
    bool Aborted = false;          // Abort: data is read and dropped until the close
    int32_t DataError = 0;         // the data connection failed; the final reply decides
    std::string DataErrorText;     // what failed, when more than the code says
    int64_t ResumedAt = -1;        // a kept partial file goes on from here
    int64_t WholeSize = -1;        // SIZE's answer for a resumed file
    int64_t KeptWholeSize = -1;    // the whole size the part kept was of, when known
    bool CheckStarted = false;     // the file check knows of the part kept
    // Waiting for the file check, which is not waited for on this thread:
    bool CheckWaits = false;       // to take the next block, which stays in the socket
    bool CloseWaits = false;       // the server's close, behind that block
    bool VerdictWaits = false;     // to give its verdict on the whole file
    // TLS on the data connection while PROT P is in force.
    enum class TDataTls : uint8_t {
      None,       // no data connection yet
      Waits,      // up; its handshake waits for the transfer command
      Handshake,  // the handshake is under way
      Secured,    // carries TLS: only now is anything read from it
    } DataTls = TDataTls::None;
  } transfer_;
  // Replies the server owes: one final reply per command written. The oldest
  // repliesAbandoned_ of them answer operations the client has ended already;
  // the next operation's commands wait in heldCommands_ until they have come,
  // so that no reply is ever taken for a command it does not answer.
  uint32_t repliesOwed_ = 0;
  uint32_t repliesAbandoned_ = 0;
  std::vector<std::string> heldCommands_;
  uint32_t strayReplies_ = 0;
  bool destroying_ = false;
  // The client closes the port itself; a close it did not ask for is the
  // server's doing.
  bool closingByClient_ = false;
  // Login opened the port and the connection is not up yet.
  bool connecting_ = false;
  uint32_t transferTrigger_ = 0;
  win::HWND window_ = nullptr;
  std::unique_ptr<TDataPacket> replyPacket_;
  // Texts travelling with posted messages, by key, until the receiver
  // takes them; whatever is still here when the client dies is freed with it.
  std::map<win::LPARAM, std::string> postedTexts_;
  win::LPARAM nextTextKey_ = 1;

  // Data connection.
  std::unique_ptr<TWsSocket> dataSocketComponent_;
  wsock32::SOCKET dataSocket_ = wsock32::INVALID_SOCKET;
  wsock32::SOCKET listenSocket_ = wsock32::INVALID_SOCKET;
  std::unique_ptr<char[]> dataBuffer_;  // one file block
  TFtpListingBuffer listing_;
  std::unique_ptr<win::FileStream> fileStream_;
  TFtpFileCheck* fileCheck_ = nullptr;  // of the running retrieve; not owned
  // The file check, told first of the part kept, if any: by then the
  // replies to SIZE and REST have settled where the file goes on.
  TFtpFileCheck* FileCheck();
  // What the file check calls once it is ready again (from any thread).
  std::function<void()> CheckWake() const;
  // It is: what waited for it goes on.
  void CheckReady();
  // The file check refuses what has come so far: the transfer has ended.
  bool EndedByCheck(TFtpFileCheck& Check);
  std::string remoteFileName_, localFileName_;
  // The temporary name a replacing retrieve writes to; empty otherwise.
  std::string partialFileName_;
  bool keepPartialFile_ = false;
  // What a failed retrieve kept: its temporary file and the local name it
  // stands for.
  std::string keptPartialFile_, keptForLocalName_;
  int64_t keptWholeSize_ = -1;  // the whole size an adopted part was of
  int32_t replyGraceMs_ = DefaultReplyGraceMs;
  int64_t bytesTransferred_ = 0;
  int64_t restartPosition_ = 0;
};

// The client with its settings and events published.
class TFtpClient : public TCustomFtpClient {
public:
  explicit TFtpClient(vcl::TComponent* AOwner) : TCustomFtpClient(AOwner) {}

  using TCustomFtpClient::UserName;
  using TCustomFtpClient::SetUserName;
  using TCustomFtpClient::Password;
  using TCustomFtpClient::SetPassword;
  using TCustomFtpClient::Account;
  using TCustomFtpClient::SetAccount;
  using TCustomFtpClient::PassiveMode;
  using TCustomFtpClient::SetPassiveMode;
  using TCustomFtpClient::FileType;
  using TCustomFtpClient::SetFileType;
  using TCustomFtpClient::TransferTimeout;
  using TCustomFtpClient::SetTransferTimeout;
  using TCustomFtpClient::ConnectTimeout;
  using TCustomFtpClient::SetConnectTimeout;
  using TCustomFtpClient::TlsMode;
  using TCustomFtpClient::SetTlsMode;
  using TCustomFtpClient::TlsCaFile;
  using TCustomFtpClient::SetTlsCaFile;
  using TCustomFtpClient::FtpLog;
  using TCustomFtpClient::SetFtpLog;
  using TCustomFtpClient::OnFtpStatus;
  using TCustomFtpClient::OnFtpError;
  using TCustomFtpClient::OnFtpReply;
  using TCustomFtpClient::OnFtpLog;
};
