#pragma once
// TLS on the library's sockets, for explicit FTPS. Once a connection has
// made its handshake, recv, send, shutdown and closesocket carry its bytes
// through TLS, and its read notifications also count what TLS holds
// decrypted but not yet taken; the callers see the same calls and plain
// bytes as before. The TLS itself is OpenSSL's.
//
// The handshake never waits inside a call. While it is under way, the
// socket's own notifications rest and its receives and sends report
// would-block; each time the handshake can go on, the library posts the
// caller's message (the socket as word parameter), and the caller takes the
// next step. How long a handshake may take is the caller's to bound.

#include <string>

#include "platform/win/Types.h"
#include "platform/wsock32/Winsock.h"

namespace wsock32 {

struct TlsClientSettings {
  std::string ServerName;  // the host name or address the certificate must name
  std::string CaFile;      // PEM file of the trusted certificates; empty: the system's store
};

// The words of a failed certificate check, at the head of a failed step's
// text ("TLS certificate check failed: the server's certificate has
// expired"); the window gives them in its own language.
inline constexpr const char* kTlsCheckFailed = "TLS certificate check failed: ";
inline constexpr const char* kCertificateExpired = "the server's certificate has expired";
inline constexpr const char* kCertificateNotYetValid = "the server's certificate is not valid yet";
inline constexpr const char* kCertificateNameMismatch = "name mismatch: the server's certificate is not for ";
inline constexpr const char* kCertificateUnknownIssuer =
    "unknown issuer: the server's certificate is not signed by a trusted authority";
inline constexpr const char* kCertificateNotAccepted = "the server's certificate was not accepted";

// Where a handshake stands after a step.
enum class TlsProgress { Secured, Waiting, Failed };

struct TlsStep {
  TlsProgress Progress;
  std::string Failure;  // what failed, in words, when Failed
};

// Begins the TLS handshake on the connected socket s, as the client (TLS
// 1.2 or later, certificate and name verified). s must carry an
// asynchronous selection (WSAAsyncSelect). While the step is Waiting,
// Message is posted to Window once the handshake can go on; the caller then
// calls ContinueTlsClient. With a resumeFrom socket that carries TLS, its
// session is offered for resumption and its trusted certificates are used.
// A peer that has sent anything before the client's first message is not
// followed. After a failure the socket gives nothing but errors: close it.
TlsStep StartTlsClient(SOCKET s, const TlsClientSettings& Settings, win::HWND Window,
                       win::UINT Message, SOCKET resumeFrom = INVALID_SOCKET);
TlsStep ContinueTlsClient(SOCKET s);

// True when s carries TLS (its handshake has been made).
bool TlsActive(SOCKET s);
// True when the handshake of s resumed an earlier session.
bool TlsResumed(SOCKET s);
// The protocol version s carries ("TLSv1.3"); empty when it carries no TLS.
std::string TlsVersion(SOCKET s);

}  // namespace wsock32
