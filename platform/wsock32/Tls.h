#pragma once
// TLS on the library's sockets, for explicit FTPS. Once a connection has
// made its handshake, recv, send, shutdown and closesocket carry its bytes
// through TLS, and its read notifications also count what TLS holds
// decrypted but not yet taken; the callers see the same calls and plain
// bytes as before. The TLS itself is OpenSSL's.

#include <string>

#include "platform/wsock32/Winsock.h"

namespace wsock32 {

struct TlsClientSettings {
  std::string ServerName;  // the host name or address the certificate must name
  std::string CaFile;      // PEM file of the trusted certificates; empty: the system's store
  int TimeoutMs = 30000;   // for the whole handshake
};

// Makes the TLS handshake on the connected socket s as the client (TLS 1.2
// or later, certificate and name verified), waiting for it. With a
// resumeFrom socket that carries TLS, its session is offered for resumption
// and its trusted certificates are used. Returns "" once s carries TLS,
// else what failed, in words; s then stays as it was, to be closed.
std::string StartTlsClient(SOCKET s, const TlsClientSettings& Settings,
                           SOCKET resumeFrom = INVALID_SOCKET);

// True when s carries TLS.
bool TlsActive(SOCKET s);
// True when the handshake of s resumed an earlier session.
bool TlsResumed(SOCKET s);

}  // namespace wsock32
