#pragma once
// The FTP client's enumerations and event types.

#include <cstdint>

#include "platform/vcl/Component.h"
#include "platform/vcl/Method.h"

// Representation type of retrieved files: "TYPE A" or "TYPE I".
enum TFtpFileType : uint8_t {
  ftAscii = 0,
  ftBinary = 1,
};

// First argument of OnFtpStatus.
enum TFtpStatusCode : uint8_t {
  fsClosed = 0,         // closed state entered from closed or logging in
  fsConnected = 1,      // greeting 220 while logging in; text: the greeting
  fsLoggedOut = 2,      // closed state entered from a later state
  fsLoggedIn = 3,       // 230 while logging in
  fsComplete = 4,       // 250 to CWD or PWD
  fsCurrentDir = 5,     // 257 to CWD or PWD; text: the folder name
  fsDataAvailable = 6,  // a listing arrived (text: the listing), or 211-215
  fsProgress = 7,       // a block of a retrieved file was written
  fsTransferDone = 8,   // the data connection of a retrieve closed
  fsTimeout = 9,        // the transfer timer expired while busy
  fsPlainLogin = 10,    // AUTH TLS refused, the login goes on in plain; text: the refusal
};

// History events, the argument of OnFtpLog and TFtpLog::UpdateLog.
enum TFtpLogCode : uint8_t {
  flDisconnected = 0,
  flConnected = 1,
  flLoggedOut = 2,
  flLoggedIn = 3,
  flDeleting = 4,
  flRenaming = 5,
  flDownloading = 6,
  flUploading = 7,
  flTransferComplete = 8,
  flRestarting = 9,
  flTimedOut = 10,
  flAborted = 11,
  flPlainLogin = 12,  // the server refused TLS; the login went on in plain
  flServerChanged = 13,  // the owner moved on to another server
};

// Whether the client asks for TLS (explicit FTPS) after the greeting.
enum TFtpTlsMode : uint8_t {
  tmOff = 0,      // never: the commands are the plain protocol's only
  tmAuto = 1,     // ask; a refusal goes on in plain, and says so
  tmRequire = 2,  // ask; a refusal ends the login
};

// How Retrieve writes the local file; any other value acts as rmRestart.
enum TFtpRetrieveMode : uint8_t {
  rmAppend = 0,   // append to the local file
  rmReplace = 1,  // the local file becomes the server's file
  rmRestart = 2,  // resume at RestartPosition with REST
};

// Texts are zero-terminated, owned by the client and valid only during the
// call; a null text means there is none.
using TFtpStatusEvent =
    vcl::Method<void(vcl::TObject* Sender, TFtpStatusCode StatusCode, const char* InfoText)>;
using TFtpErrorEvent =
    vcl::Method<void(vcl::TObject* Sender, int32_t ErrorCode, const char* ErrorText)>;
using TFtpReplyEvent =
    vcl::Method<void(vcl::TObject* Sender, int32_t ReplyCode, const char* ReplyText)>;
using TFtpLogEvent = vcl::Method<void(vcl::TObject* Sender, TFtpLogCode LogCode)>;
