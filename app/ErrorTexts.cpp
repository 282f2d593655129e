// Chinese texts for the socket layer's and the certificate checks' common errors.
#include "app/ErrorTexts.h"

#include "errors/CommErrors.h"
#include "ftp/FtpClient.h"
#include "platform/wsock32/Tls.h"
#include "platform/wsock32/Winsock.h"

namespace {

struct CodeText {
  int32_t code;
  const char* chinese;
};

// The socket errors whose error table text a user meets most.
const CodeText kSocketTexts[] = {
    {wsock32::WSAENETUNREACH, "从本机无法访问网络"},
    {wsock32::WSAENETRESET, "网络连接已被重置"},
    {wsock32::WSAECONNABORTED, "连接已中止"},
    {wsock32::WSAECONNRESET, "连接已被对方重置"},
    {wsock32::WSAETIMEDOUT, "操作超时"},
    {wsock32::WSAECONNREFUSED, "连接被拒绝"},
    {wsock32::WSAEHOSTDOWN, "主机已关闭"},
    {wsock32::WSAEHOSTUNREACH, "无法访问主机"},
    {wsock32::WSAHOST_NOT_FOUND, "找不到主机"},
    {wsock32::WSATRY_AGAIN, "找不到主机, 或域名服务器暂时失败, 可再试"},
    {ecWsCannotResolve, "无法解析目标地址"},
};

// A phrase of the certificate checks: what follows its English head (a
// name, a detail) is kept, and the Chinese tail closes it.
struct Phrase {
  const char* english;
  const char* chinese;
  const char* chineseTail;
};

const Phrase kCertificatePhrases[] = {
    {wsock32::kCertificateExpired, "服务器的证书已过期", ""},
    {wsock32::kCertificateNotYetValid, "服务器的证书尚未生效", ""},
    {wsock32::kCertificateNameMismatch, "名称不符: 服务器的证书不是为 ", " 签发的"},
    {wsock32::kCertificateUnknownIssuer, "颁发者未知: 服务器的证书不是由受信任的机构签署的", ""},
    {wsock32::kCertificateNotAccepted, "服务器的证书未被接受", ""},
};


bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

std::string ChineseCertificateFailure(const std::string& reason) {
  for (const Phrase& phrase : kCertificatePhrases)
    if (StartsWith(reason, phrase.english))
      return phrase.chinese + reason.substr(std::char_traits<char>::length(phrase.english)) + phrase.chineseTail;
  return reason;
}

}  // namespace

std::string ErrorTextIn(int32_t Code, const std::string& Text, bool Chinese) {
  if (!Chinese) return Text;
  for (const CodeText& known : kSocketTexts)
    if (known.code == Code && (Text.empty() || Text == ErrorCodeText(Code))) return known.chinese;
  // "No secure connection to host: TLS certificate check failed: reason".
  const size_t check = Text.find(wsock32::kTlsCheckFailed);
  if (check == std::string::npos) return Text;
  std::string before = Text.substr(0, check);
  if (StartsWith(before, kNoSecureConnection) && before.size() > 2 && before.compare(before.size() - 2, 2, ": ") == 0) {
    const size_t head = std::char_traits<char>::length(kNoSecureConnection);
    before = "无法与 " + before.substr(head, before.size() - 2 - head) + " 建立安全连接: ";
  }
  return before + "TLS 证书检查失败: " +
         ChineseCertificateFailure(Text.substr(check + std::char_traits<char>::length(wsock32::kTlsCheckFailed)));
}
