#pragma once
// Exception classes of the component library: every exception of the stack
// derives from Exception, which carries the text shown to the user.

#include <exception>
#include <string>

namespace vcl {

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}

  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

// A run-time input/output failure; ErrorCode is the platform's error number.
class EInOutError : public Exception {
public:
  EInOutError(std::string message, int errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}

  int ErrorCode;
};

class EOutOfMemory : public Exception {
public:
  EOutOfMemory() : Exception("Out of memory") {}
  explicit EOutOfMemory(std::string message) : Exception(std::move(message)) {}
};

// The "silent" exception: it unwinds like any other but is never shown.
class EAbort : public Exception {
public:
  EAbort() : Exception("Operation aborted") {}
  explicit EAbort(std::string message) : Exception(std::move(message)) {}
};

// Raises the silent exception.
[[noreturn]] inline void Abort() { throw EAbort(); }

}  // namespace vcl
