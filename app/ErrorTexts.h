#pragma once
// The texts of the errors a user meets most, in the window's language: the
// socket layer's (refused, timed out, reset, unreachable, host not found)
// and the certificate checks' (expired, not yet valid, unknown issuer, name
// mismatch). The socket layer and the TLS layer speak English; these are
// their Chinese texts.

#include <cstdint>
#include <string>

// `Text`, the text that came with error `Code`, as the window shows it: in
// Chinese, a common error's text is given in Chinese, with the names and
// details it carries; any other text stays as it came.
std::string ErrorTextIn(int32_t Code, const std::string& Text, bool Chinese);
