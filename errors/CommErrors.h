#pragma once
// Error codes, their texts, and the exceptions that carry them.

#include <cstdint>
#include <string>

#include "errors/CommExceptions.h"
#include "errors/ErrorCodes.h"

namespace vcl {
class TComponent;
}

// The text of a code: the error string table's row for the magnitude of the
// code's low 16 bits (read as a signed value), or, when that row is missing
// or empty, the operating system's message text for that number with control
// characters turned into single spaces. At most 255 characters; empty when
// neither source has a text.
std::string ErrorCodeText(int32_t code);

// Raises the exception that stands for a negative code and returns every
// other code unchanged. Nothing is raised while component (when given) is
// being loaded from its stored settings. -162 to -2 raise the platform's
// vcl::EInOutError (ErrorCode the positive number), -8 vcl::EOutOfMemory;
// codes with a class of their own raise it from the code; other negative
// codes raise ECommException("Comm exception") with ErrorCode 0.
int32_t CheckErrorCode(vcl::TComponent* component, int32_t code);

// The process-wide reader of "COMM_ERROR_STRINGS_ENGLISH" that ErrorCodeText
// reads through. Before it is opened (and after it is closed) every code
// falls back to the operating system's text.
void OpenErrorStringTable();
void CloseErrorStringTable();
