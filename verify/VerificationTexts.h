#pragma once
// The texts of verified installs, in English and Chinese.

#include <cstddef>
#include <string>

#include "platform/multilang/MultiLang.h"

struct TBilingualText {
  const char* English;
  const char* Chinese;
};

// The run stops: the checksum list or its signature is missing or wrong.
inline constexpr TBilingualText kFilesNotVerified{"The product's files could not be verified",
                                                  "无法验证本产品的档案"};
// After a file's name: it is not kept.
inline constexpr TBilingualText kNoChecksumMatch{"does not match the checksum list", "与校验清单不符"};
// After a file's name: its local copy is being compared with its line.
inline constexpr TBilingualText kCheckingLocalCopy{"Checking the local copy...", "正在检查本机档案..."};
// After a file's name: the part an earlier run kept is judged block by block.
inline constexpr TBilingualText kCheckingKeptPart{"Checking the part kept from an earlier run...",
                                                  "正在检查上次保留的部分..."};
// After a file's name: the local copy matches its line, it is not fetched.
inline constexpr TBilingualText kUpToDate{"Up to date", "已是最新"};
// "Install Program" on an installer that the last verified list does not vouch for.
inline constexpr TBilingualText kInstallerNotVerified{
    "The installer does not match the last verified checksum list; it was not started.",
    "安装程序与最近验证的校验清单不符, 未启动."};

// Block Block (counted from 0) of file Name does not match the signed block index.
inline std::string BadBlockText(std::size_t Block, const std::string& Name, bool Chinese) {
  const std::string block = std::to_string(Block);
  if (Chinese) return "档案 " + Name + " 的第 " + block + " 块与签名的索引不符";
  return "block " + block + " of " + Name + " does not match the signed index";
}

// The text in the window's language (language 1 is Chinese).
inline const char* InLanguage(const TBilingualText& Text) { return CurrentLanguage() == 1 ? Text.Chinese : Text.English; }

// The server's list was signed before the one kept from the last verified run.
inline std::string OlderReleaseText(const std::string& OfferedDate, const std::string& KeptDate) {
  if (CurrentLanguage() == 1)
    return "服务器提供的版本 (签署于 " + OfferedDate + ") 比本机已验证的版本 (签署于 " + KeptDate + ") 更旧";
  return "The server offers an older release (signed " + OfferedDate + ") than the one verified here (signed " +
         KeptDate + ")";
}

// The signature names another product than this run's.
inline std::string OtherProductText(const std::string& Signed, const std::string& Wanted) {
  if (CurrentLanguage() == 1) return "服务器提供的是产品 " + Signed + " 的版本, 而不是 " + Wanted + " 的";
  return "The server offers a release signed for product " + Signed + ", not for " + Wanted;
}
