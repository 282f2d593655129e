#pragma once
// The commands of one operation that wait for the reply to the previous one.
// Last in, first out: an operation pushes its commands in reverse order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class TFtpCommandStack {
public:
  static constexpr uint8_t Capacity = 32;

  // Raises vcl::Exception "FTP Command stack full" (and empties the stack)
  // when Capacity commands are already waiting.
  void Push(std::string Command);
  // The most recently pushed command, or none when the stack is empty.
  std::optional<std::string> Pop();
  void Clear() { count_ = 0; }
  uint8_t Count() const { return count_; }

private:
  std::array<std::string, Capacity> slots_;
  uint8_t count_ = 0;
};
