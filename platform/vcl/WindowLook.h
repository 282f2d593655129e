#pragma once
// How the window front end draws a form's fonts and colours, and how it
// names the program's windows. The fonts a form names are mapped here, and
// only here, to the fonts of this system.

#include <memory>
#include <string>
#include <vector>

#include <FL/Enumerations.H>

class Fl_RGB_Image;
class Fl_Window;

#include "platform/vcl/Graphics.h"

namespace vcl {

struct TFltkFont {
  Fl_Font face;
  Fl_Fontsize size;
};

// The font that shows `text` in `font`: a face that can draw every
// character of the text.
TFltkFont FltkFontFor(const TFont& font, const std::string& text);
// `font`'s Latin face, or its CJK face (which draws Latin text too, wider).
TFltkFont FltkFontIn(const TFont& font, bool cjk);
// True when `text` has a character from the CJK blocks (U+2E80 on), which
// the Latin faces cannot draw.
bool HasCjk(const std::string& text);
Fl_Color FltkColorFor(TColor color);

// The toolkit's image of `bitmap` (nothing for an empty one); `bytes` holds
// its pixels and must outlive it.
std::unique_ptr<Fl_RGB_Image> ImageOf(const TBitmap& bitmap, std::vector<unsigned char>& bytes);

// Gives `window` its caption, and the application's title as its class and
// icon name (what a task bar shows) and the application's icon. The class
// and icon are taken only before the window is shown.
void NameWindow(Fl_Window& window, const std::string& caption);

}  // namespace vcl
