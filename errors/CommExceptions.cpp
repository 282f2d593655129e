// The exceptions of the communications stack: their messages from the error texts.
#include "errors/CommErrors.h"

ECommException::ECommException(int32_t code) : vcl::Exception(ErrorCodeText(code)), ErrorCode(code) {}

ECommException::ECommException(const std::string& message) : vcl::Exception(message), ErrorCode(0) {}
