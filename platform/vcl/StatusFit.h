#pragma once
// What of a status line fits the room a status bar has for it.
//
// A status is often parts joined by " · ": what is happening first ("a.exe
// Downloading...32769 (27%)"), then details, and last what counts most
// while it goes on (the speed and the time left, "no data for 12 s", a
// countdown "in 2 s"). When the whole does not fit, the details give way
// from the second part on, one by one; then the first part is shortened
// ("...") before the last one, which stays whole. A text that has no parts,
// or whose last part alone does not fit, is shortened at its end.

#include <functional>
#include <string>

namespace vcl {

// How wide a text is drawn, in pixels.
using TTextWidth = std::function<double(const std::string&)>;

// `text` as it fits `width`.
std::string FittedStatus(const std::string& text, double width, const TTextWidth& widthOf);

// `text` cut at a character's end and followed by "...", so that it fits
// `width`; the whole text when it fits.
std::string Shortened(const std::string& text, double width, const TTextWidth& widthOf);

}  // namespace vcl
