// The commands of one operation that wait for the reply to the one before.
#include "ftp/FtpCommandStack.h"

#include <utility>

#include "platform/vcl/Exceptions.h"

void TFtpCommandStack::Push(std::string Command) {
  if (count_ >= Capacity) {
    count_ = 0;
    throw vcl::Exception("FTP Command stack full");
  }
  slots_[count_++] = std::move(Command);
}

std::optional<std::string> TFtpCommandStack::Pop() {
  if (count_ == 0) return std::nullopt;
  return std::move(slots_[--count_]);
}
