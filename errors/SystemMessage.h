#pragma once
// The operating system's message text for a number, made fit for one line.

#include <cstddef>
#include <cstdint>
#include <string>

// The longest message text kept; longer texts are cut.
inline constexpr std::size_t MaxTextLength = 255;

// The system's text for `id` with control characters turned into spaces and
// runs of spaces shrunk to one; empty when the system has no text.
std::string SystemMessageText(uint32_t id);

// The tidying step of SystemMessageText: cut to 255 characters, every
// character below 32 becomes a space, then every run of spaces one space.
std::string TidyMessageText(std::string text);
