// The common errors of the socket layer and of the certificate checks in
// the Chinese window; every other text as it came.

#include <gtest/gtest.h>

#include <string>

#include "app/ErrorTexts.h"
#include "errors/CommErrors.h"

namespace {

// Each code is checked with the table's own English text, with an empty text, and with Chinese
// off, where the English passes through as given.
TEST(ErrorTexts, SocketErrorsOfTheErrorTableHaveChineseTexts) {
  const struct {
    int32_t code;
    const char* chinese;
  } kCases[] = {{10061, "连接被拒绝"},     {10060, "操作超时"},   {10054, "连接已被对方重置"},
                {10065, "无法访问主机"},   {10051, "从本机无法访问网络"}, {11001, "找不到主机"}};
  for (const auto& c : kCases) {
    const std::string english = ErrorCodeText(c.code);
    EXPECT_EQ(ErrorTextIn(c.code, english, true), c.chinese) << c.code;
    // An empty text still gets the Chinese, so for these six the code alone picks it.
    EXPECT_EQ(ErrorTextIn(c.code, "", true), c.chinese) << c.code;
    EXPECT_EQ(ErrorTextIn(c.code, english, false), english) << c.code;
  }
  // A text of the code's own (a server's, the program's) stays.
  EXPECT_EQ(ErrorTextIn(10061, "Cannot connect to mirror 2", true), "Cannot connect to mirror 2");
  // A code outside the six keeps whatever text comes with it.
  EXPECT_EQ(ErrorTextIn(550, "b.bin: no such file.", true), "b.bin: no such file.");
}

TEST(ErrorTexts, CertificateFailuresKeepTheirNamesAndDetails) {
  // The host address in the head must reappear inside the Chinese head, in its new position.
  const std::string head = "No secure connection to 127.0.0.1: TLS certificate check failed: ";
  const std::string chineseHead = "无法与 127.0.0.1 建立安全连接: TLS 证书检查失败: ";
  const struct {
    const char* english;
    const char* chinese;
  } kCases[] = {
      {"the server's certificate has expired", "服务器的证书已过期"},
      {"the server's certificate is not valid yet", "服务器的证书尚未生效"},
      {"name mismatch: the server's certificate is not for ftp.example.com",
       "名称不符: 服务器的证书不是为 ftp.example.com 签发的"},
      {"unknown issuer: the server's certificate is not signed by a trusted authority (self-signed certificate)",
       "颁发者未知: 服务器的证书不是由受信任的机构签署的 (self-signed certificate)"},
      {"the server's certificate was not accepted: certificate revoked", "服务器的证书未被接受: certificate revoked"},
  };
  for (const auto& c : kCases) {
    // All five share code 10053, so the text decides; details after a name, such as the host name
    // or the reason in parentheses, stay untranslated.
    EXPECT_EQ(ErrorTextIn(10053, head + c.english, true), chineseHead + c.chinese) << c.english;
    // With Chinese off the whole text returns unchanged.
    EXPECT_EQ(ErrorTextIn(10053, head + c.english, false), head + c.english);
  }
}

}  // namespace
