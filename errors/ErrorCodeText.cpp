// The text of an error code: the error string table first, then the system's message.
#include <cstdlib>
#include <memory>

#include "errors/CommErrors.h"
#include "errors/StringTable.h"
#include "errors/SystemMessage.h"

namespace {

// The reader of "COMM_ERROR_STRINGS_ENGLISH"; exists between
// OpenErrorStringTable and CloseErrorStringTable.
std::unique_ptr<TStringResource> ErrorStrings;

}  // namespace

std::string ErrorCodeText(int32_t code) {
  // Text ids are 16-bit: the low half of the code, read as signed.
  const int32_t id = std::abs(int32_t(static_cast<int16_t>(code & 0xFFFF)));
  std::string text;
  if (ErrorStrings) text = ErrorStrings->TextOf(id);
  if (text.size() > MaxTextLength) text.resize(MaxTextLength);
  if (text.empty()) text = SystemMessageText(uint32_t(id));
  return text;
}

void OpenErrorStringTable() {
  if (!ErrorStrings)
    ErrorStrings = std::make_unique<TStringResource>(win::HInstance, "COMM_ERROR_STRINGS_ENGLISH");
}

void CloseErrorStringTable() { ErrorStrings.reset(); }
