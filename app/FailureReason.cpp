// Plain reasons for the failures a user meets.
#include "app/FailureReason.h"

#include <cctype>

#include "errors/ErrorCodes.h"
#include "platform/wsock32/Winsock.h"

namespace {

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The host of "host:port" (an IPv6 address keeps its colons).
std::string HostOf(const std::string& server) {
  // The last colon splits off the port: "host:21" gives "host", "[::1]:2199" gives "[::1]", and a
  // name with no colon is returned whole.
  const size_t colon = server.rfind(':');
  return colon == std::string::npos ? server : server.substr(0, colon);
}

}  // namespace

std::string Capitalized(std::string Reason) {
  // The byte goes through unsigned char so that a byte above 127 is never a negative argument to
  // toupper; only the first byte changes, and an empty reason is returned as is.
  if (!Reason.empty()) Reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(Reason[0])));
  return Reason;
}

TFailureReason NoAnswer(const std::string& Server) {
  return {"the server at " + Server + " did not answer", "服务器 " + Server + " 没有回应"};
}

TFailureReason NoDataFor(int Seconds) {
  const std::string seconds = std::to_string(Seconds);
  return {"no data for " + seconds + " s", seconds + " 秒没有收到数据"};
}

std::optional<TFailureReason> FailureReason(int32_t ErrorCode, const std::string& ErrorText, TFailureStep Step,
                                            const std::string& Server) {
  // Reply codes, socket errors and program errors share one switch. Step matters only for 450, 550
  // and 553, and a code without a case gives none.
  switch (ErrorCode) {
    case wsock32::WSAECONNREFUSED:
      return TFailureReason{"the server at " + Server + " does not accept connections",
                            "服务器 " + Server + " 不接受连接"};
    case ecWsCannotResolve:
    case wsock32::WSAHOST_NOT_FOUND:
    case wsock32::WSANO_DATA:
      return TFailureReason{"the server name " + HostOf(Server) + " is not known",
                            "找不到服务器名称 " + HostOf(Server)};
    case -1:
    case wsock32::WSAETIMEDOUT:
      return NoAnswer(Server);
    case 530:
      return TFailureReason{"the server refused the login", "服务器拒绝登入"};
    case 450:
    case 550:
      // 450 and 550 name the missing folder at the folder step and a refused file at the file
      // step; at the connection step they give none.
      if (Step == TFailureStep::Folder)
        return TFailureReason{"the product's folder is missing on the server", "服务器上没有产品的文件夹"};
      if (Step == TFailureStep::File) return TFailureReason{"the server refused it", "服务器拒绝提供此档案"};
      return std::nullopt;
    case 553:
      if (Step == TFailureStep::File) return TFailureReason{"its name is not safe to write", "档案名称不安全, 未写入"};
      return std::nullopt;
    case 227:  // a passive reply whose port could not be read
    case 229:
      return TFailureReason{"the server's reply could not be read", "无法读取服务器的回复"};
    // An aborted connection is told apart by words of its English text, tested in this order. With
    // none of them it falls through and reads as a lost connection, like a reset, 421 or 426.
    case wsock32::WSAECONNABORTED:
      if (Has(ErrorText, "certificate"))
        return TFailureReason{"the server's certificate was not accepted", "服务器的证书未被接受"};
      if (Has(ErrorText, "No secure connection"))
        return TFailureReason{"no secure connection could be made", "无法建立安全连接"};
      if (Has(ErrorText, "sent data before the connection was secured"))
        return TFailureReason{"the server sent data before the connection was secured", "服务器在连接加密之前发送了数据"};
      [[fallthrough]];
    case wsock32::WSAECONNRESET:
    case wsock32::WSAENETRESET:
    case 421:
    case 426:
      return TFailureReason{"the connection was lost", "连接中断"};
    default:
      return std::nullopt;
  }
}
