// TLS on the library's sockets: the handshake, and the per-socket state
// behind recv, send, shutdown and closesocket. OpenSSL does the TLS; this
// file only connects it to the socket calls and says what failed.

// The library's header comes first: the system headers define macros with
// the names it declares.
#include "platform/wsock32/Winsock.h"

#include "platform/wsock32/Tls.h"
#include "platform/wsock32/TlsSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/wsock32/SocketTable.h"

namespace wsock32 {

namespace detail {

namespace {

struct TlsConnection {
  SSL* ssl = nullptr;
  bool handshaking = true;     // the handshake has not been made yet
  std::string serverName;      // the name the certificate must carry
  win::HWND window = nullptr;  // told when the handshake can go on
  win::UINT message = 0;
  int failure = 0;             // errno value of a fatal failure, repeated by every later call
  bool failureTaken = false;   // a receive has reported the failure
  bool notified = false;       // close_notify has been sent
  bool endTaken = false;       // a receive has reported the peer's close_notify
  ~TlsConnection() { SSL_free(ssl); }
};

std::mutex tlsLock;
std::unordered_map<int, std::unique_ptr<TlsConnection>> connections;
// Plain sockets skip the look-up while no socket carries TLS.
std::atomic<int> connectionCount{0};

TlsConnection* Find(int fd) {
  const auto it = connections.find(fd);
  return it == connections.end() ? nullptr : it->second.get();
}

// OpenSSL writes with write(), which raises SIGPIPE on a connection the
// peer has closed; this socket method sends with MSG_NOSIGNAL instead, as
// the library's own sends do. Everything else is OpenSSL's socket method.
int SendNoSignal(BIO* bio, const char* data, int length) {
  int fd = -1;
  BIO_get_fd(bio, &fd);
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (sent < 0 && BIO_sock_should_retry(-1)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "wsock32 socket");
    BIO_meth_set_write(m, SendNoSignal);
    BIO_meth_set_read(m, BIO_meth_get_read(base));
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

// The errno value a failed TLS call stands for; fatal ones are kept.
int CallFailure(TlsConnection& c, int result) {
  const int savedErrno = errno;
  switch (SSL_get_error(c.ssl, result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return EAGAIN;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      c.failure = savedErrno != 0 ? savedErrno : ECONNRESET;
      return c.failure;
    default: {
      // The peer ended the connection without close_notify: the stream may
      // have been cut short. Anything else broke the TLS itself.
      const unsigned long error = ERR_peek_last_error();
      c.failure = ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING ? ECONNRESET
                                                                               : ECONNABORTED;
      return c.failure;
    }
  }
}

// Something waits for a receive: decrypted bytes, the peer's close_notify
// that no receive has reported yet, or a failure. Buffered bytes of a record
// count only once the record is whole: a peek decrypts it, or finds that
// the rest is still to come through the socket, which then tells.
bool Holds(TlsConnection& c) {
  if (c.failure != 0) return !c.failureTaken;
  if (SSL_pending(c.ssl) > 0) return true;
  if ((SSL_get_shutdown(c.ssl) & SSL_RECEIVED_SHUTDOWN) && !c.endTaken) return true;
  if (!SSL_has_pending(c.ssl)) return false;
  char byte;
  std::size_t got = 0;
  ERR_clear_error();
  errno = 0;
  if (SSL_peek_ex(c.ssl, &byte, 1, &got) == 1) return true;
  return CallFailure(c, 0) != EAGAIN;
}

}  // namespace

bool TlsOn(int fd) {
  if (connectionCount.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard lock(tlsLock);
  return Find(fd) != nullptr;
}

TlsTransfer TlsReceive(int fd, char* buffer, std::size_t length) {
  std::lock_guard lock(tlsLock);
  TlsConnection* c = Find(fd);
  if (c == nullptr) return {-1, ENOTSOCK};
  if (c->failure != 0) {
    c->failureTaken = true;
    return {-1, c->failure};
  }
  if (c->handshaking) return {-1, EAGAIN};  // nothing is data before the handshake
  if (c->endTaken) return {0, 0};
  std::size_t total = 0;
  while (total < length) {
    std::size_t got = 0;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_read_ex(c->ssl, buffer + total, length - total, &got);
    if (result == 1) {
      total += got;
      // Records already received are taken too; the socket is not asked again.
      if (!Holds(*c)) break;
      continue;
    }
    const int error = CallFailure(*c, result);
    // What came before the end or the failure is delivered first; the next
    // call reports the end or the failure.
    if (total > 0) break;
    if (error == EAGAIN) return {-1, EAGAIN};
    if (error != 0) {
      c->failureTaken = true;
      return {-1, error};
    }
    c->endTaken = true;
    return {0, 0};
  }
  return {static_cast<long>(total), 0, total == length && Holds(*c)};
}

TlsTransfer TlsSend(int fd, const char* buffer, std::size_t length) {
  std::lock_guard lock(tlsLock);
  TlsConnection* c = Find(fd);
  if (c == nullptr) return {-1, ENOTSOCK};
  if (c->failure != 0) return {-1, c->failure};
  if (c->handshaking) return {-1, EAGAIN};
  if (c->notified) return {-1, EPIPE};
  if (length == 0) return {0, 0};
  std::size_t written = 0;
  ERR_clear_error();
  errno = 0;
  const int result = SSL_write_ex(c->ssl, buffer, length, &written);
  if (result == 1) return {static_cast<long>(written), 0};
  const int error = CallFailure(*c, result);
  return {-1, error == 0 ? EPIPE : error};
}

bool TlsHolds(int fd) {
  if (connectionCount.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard lock(tlsLock);
  TlsConnection* c = Find(fd);
  return c != nullptr && !c->handshaking && Holds(*c);
}

int TlsEndError(int fd) {
  if (connectionCount.load(std::memory_order_relaxed) == 0) return 0;
  std::lock_guard lock(tlsLock);
  const TlsConnection* c = Find(fd);
  if (c == nullptr) return 0;
  if (c->handshaking) return WSAECONNRESET;
  return (SSL_get_shutdown(c->ssl) & SSL_RECEIVED_SHUTDOWN) ? 0 : WSAECONNRESET;
}

namespace {

void CloseNotify(TlsConnection& c) {
  if (c.notified || c.failure != 0 || c.handshaking) return;
  c.notified = true;
  ERR_clear_error();
  SSL_shutdown(c.ssl);  // sends close_notify; the peer's answer is not awaited
}

}  // namespace

void TlsCloseNotify(int fd) {
  if (connectionCount.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(tlsLock);
  if (TlsConnection* c = Find(fd)) CloseNotify(*c);
}

void TlsForget(int fd) {
  if (connectionCount.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(tlsLock);
  const auto it = connections.find(fd);
  if (it == connections.end()) return;
  CloseNotify(*it->second);
  connections.erase(it);
  --connectionCount;
}

void TlsForgetAll() {
  std::lock_guard lock(tlsLock);
  for (auto& [fd, c] : connections) CloseNotify(*c);
  connections.clear();
  connectionCount = 0;
}

}  // namespace detail

// ---------------------------------------------------------------- the handshake

namespace {

using SslCtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;
using SessionPtr = std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)>;

bool IsAddress(const std::string& name) {
  in_addr v4;
  in6_addr v6;
  return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

std::string OpenSslReason() {
  const unsigned long error = ERR_peek_last_error();
  if (error == 0) return "no reason given";
  const char* reason = ERR_reason_error_string(error);
  return reason ? reason : "error " + std::to_string(ERR_GET_REASON(error));
}

// A new context: TLS 1.2 or later, peers verified against the CA file or
// the system's store. Null with the failure in `failure`.
SslCtxPtr NewContext(const TlsClientSettings& settings, std::string& failure) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) {
    failure = "TLS cannot start: " + OpenSslReason();
    return {nullptr, SSL_CTX_free};
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  const bool trusted = settings.CaFile.empty()
                           ? SSL_CTX_set_default_verify_paths(ctx.get()) == 1
                           : SSL_CTX_load_verify_locations(ctx.get(), settings.CaFile.c_str(), nullptr) == 1;
  if (!trusted) {
    failure = settings.CaFile.empty()
                  ? "the system's trusted certificates cannot be read: " + OpenSslReason()
                  : "the trusted certificates in " + settings.CaFile + " cannot be read: " + OpenSslReason();
    return {nullptr, SSL_CTX_free};
  }
  // Sends go on where a blocked one stopped, from the caller's ring.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Whole records, and what follows them, in one read of the socket: a
  // buffer of several file blocks lets one read serve more than one block.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_default_read_buffer_len(ctx.get(), 256 * 1024);
  return ctx;
}

std::string CertificateFailure(long verify, const std::string& serverName) {
  const std::string detail = X509_verify_cert_error_string(verify);
  switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return kCertificateExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kCertificateNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return kCertificateNameMismatch + serverName;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return std::string(kCertificateUnknownIssuer) + " (" + detail + ")";
  }
  return std::string(kCertificateNotAccepted) + ": " + detail;
}

// What a failed handshake step stands for, in words.
std::string HandshakeFailure(SSL* ssl, int error, int savedErrno, const std::string& serverName) {
  if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK)
    return kTlsCheckFailed + CertificateFailure(verify, serverName);
  if (error == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0)
    return savedErrno == 0 ? "the server ended the connection during the TLS handshake"
                           : "the TLS handshake failed: " + std::string(strerror(savedErrno));
  return "the TLS handshake failed: " + OpenSslReason();
}

int PendingBytes(int fd) {
  int count = 0;
  return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

// One step of the handshake; the socket table hears where it stands. A
// failed handshake stays on record, so that the socket gives only errors
// until it is closed.
TlsStep HandshakeStep(int fd) {
  TlsStep step{TlsProgress::Failed, {}};
  bool forWrite = false;
  win::HWND window = nullptr;
  win::UINT message = 0;
  {
    std::lock_guard lock(detail::tlsLock);
    detail::TlsConnection* c = detail::Find(fd);
    if (c == nullptr) return {TlsProgress::Failed, "the TLS handshake failed: no handshake under way"};
    if (c->failure != 0) return {TlsProgress::Failed, "the TLS handshake failed already"};
    if (!c->handshaking) return {TlsProgress::Secured, {}};
    ERR_clear_error();
    errno = 0;
    const int result = SSL_connect(c->ssl);
    const int savedErrno = errno;
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, result);
    if (result == 1) {
      c->handshaking = false;
      step.Progress = TlsProgress::Secured;
    } else if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      step.Progress = TlsProgress::Waiting;
      forWrite = error == SSL_ERROR_WANT_WRITE;
      window = c->window;
      message = c->message;
    } else {
      step.Failure = HandshakeFailure(c->ssl, error, savedErrno, c->serverName);
      c->failure = ECONNABORTED;
      c->failureTaken = true;
    }
  }
  if (step.Progress == TlsProgress::Waiting) detail::HandshakeWaits(fd, forWrite, window, message);
  if (step.Progress == TlsProgress::Secured) detail::HandshakeEnded(fd);
  return step;
}

}  // namespace

TlsStep StartTlsClient(SOCKET s, const TlsClientSettings& Settings, win::HWND Window,
                       win::UINT Message, SOCKET resumeFrom) {
  if (s > static_cast<SOCKET>(INT_MAX) || !detail::IsSocket(static_cast<int>(s)))
    return {TlsProgress::Failed, "the TLS handshake failed: not a socket"};
  const int fd = static_cast<int>(s);
  if (!detail::IsSelected(fd))
    return {TlsProgress::Failed, "the TLS handshake failed: the socket has no notifications"};
  // A TLS server speaks only after the client's hello: bytes that are here
  // already came from somebody else, or in plain.
  if (PendingBytes(fd) > 0)
    return {TlsProgress::Failed, "the server sent data before the connection was secured"};
  std::string failure;
  SslCtxPtr ctx(nullptr, SSL_CTX_free);
  SessionPtr session(nullptr, SSL_SESSION_free);
  {
    std::lock_guard lock(detail::tlsLock);
    if (const detail::TlsConnection* earlier =
            resumeFrom <= static_cast<SOCKET>(INT_MAX) ? detail::Find(static_cast<int>(resumeFrom))
                                                       : nullptr) {
      SSL_CTX* shared = SSL_get_SSL_CTX(earlier->ssl);
      SSL_CTX_up_ref(shared);
      ctx.reset(shared);
      session.reset(SSL_get1_session(earlier->ssl));
    }
  }
  if (!ctx) ctx = NewContext(Settings, failure);
  if (!ctx) return {TlsProgress::Failed, failure};

  SslPtr ssl(SSL_new(ctx.get()), SSL_free);
  BIO* bio = ssl ? BIO_new(detail::SocketMethod()) : nullptr;
  if (!bio) return {TlsProgress::Failed, "TLS cannot start: " + OpenSslReason()};
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl.get(), bio, bio);
  const std::string& name = Settings.ServerName;
  if (IsAddress(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), name.c_str());
    SSL_set1_host(ssl.get(), name.c_str());
  }
  if (session) SSL_set_session(ssl.get(), session.get());

  auto connection = std::make_unique<detail::TlsConnection>();
  connection->ssl = ssl.release();
  connection->serverName = name;
  connection->window = Window;
  connection->message = Message;
  {
    std::lock_guard lock(detail::tlsLock);
    detail::connections[fd] = std::move(connection);
    ++detail::connectionCount;
  }
  detail::HandshakeBegins(fd);
  return HandshakeStep(fd);
}

TlsStep ContinueTlsClient(SOCKET s) {
  if (s > static_cast<SOCKET>(INT_MAX))
    return {TlsProgress::Failed, "the TLS handshake failed: not a socket"};
  return HandshakeStep(static_cast<int>(s));
}

bool TlsActive(SOCKET s) {
  if (s > static_cast<SOCKET>(INT_MAX)) return false;
  std::lock_guard lock(detail::tlsLock);
  const detail::TlsConnection* c = detail::Find(static_cast<int>(s));
  return c != nullptr && !c->handshaking && c->failure == 0;
}

bool TlsResumed(SOCKET s) {
  if (s > static_cast<SOCKET>(INT_MAX)) return false;
  std::lock_guard lock(detail::tlsLock);
  const detail::TlsConnection* c = detail::Find(static_cast<int>(s));
  return c != nullptr && SSL_session_reused(c->ssl) == 1;
}

std::string TlsVersion(SOCKET s) {
  if (!TlsActive(s)) return {};
  std::lock_guard lock(detail::tlsLock);
  const detail::TlsConnection* c = detail::Find(static_cast<int>(s));
  return c != nullptr ? SSL_get_version(c->ssl) : std::string();
}

}  // namespace wsock32
