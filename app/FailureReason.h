#pragma once
// The plain reason for a failure a user meets, in both languages: "the
// server at 127.0.0.1:2199 does not accept connections" for error 10061.

#include <cstdint>
#include <optional>
#include <string>

// Where the run was when the error came: 550 refuses a folder or a file.
enum class TFailureStep { Connection, Folder, File };

struct TFailureReason {
  std::string English;
  std::string Chinese;
  const std::string& In(bool Chinese) const { return Chinese ? this->Chinese : English; }
};

// The reason for ErrorCode (a reply code, a socket error or a program
// error) with its text; none for a code without a reason of its own.
// Server is "host:port".
std::optional<TFailureReason> FailureReason(int32_t ErrorCode, const std::string& ErrorText, TFailureStep Step,
                                            const std::string& Server);

// A reason as the start of a sentence: its first letter in capitals.
std::string Capitalized(std::string Reason);

// The reason when a server never answered.
TFailureReason NoAnswer(const std::string& Server);
// The reason when a transfer brought no data for Seconds: "no data for 30 s".
TFailureReason NoDataFor(int Seconds);
