#pragma once
// The texts of verified installs, in English and Chinese.

#include "app/uGetUpdateFile.h"

struct TBilingualText {
  const char* English;
  const char* Chinese;
};

// The run stops: the checksum list or its signature is missing or wrong.
inline constexpr TBilingualText kFilesNotVerified{"The product's files could not be verified",
                                                  "无法验证本产品的档案"};
// After a file's name: it is not kept.
inline constexpr TBilingualText kNoChecksumMatch{"does not match the checksum list", "与校验清单不符"};
// After a file's name: the local copy matches its line, it is not fetched.
inline constexpr TBilingualText kUpToDate{"Up to date", "已是最新"};
// "Install Program" on an installer that the last verified list does not vouch for.
inline constexpr TBilingualText kInstallerNotVerified{
    "The installer does not match the last verified checksum list; it was not started.",
    "安装程序与最近验证的校验清单不符, 未启动."};

// The text in the window's language.
inline const char* InLanguage(const TBilingualText& Text) { return ChineseMode ? Text.Chinese : Text.English; }
