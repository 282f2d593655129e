#pragma once
// How the window front end draws a form's fonts and colours. The fonts a
// form names are mapped here, and only here, to the fonts of this system.

#include <FL/Enumerations.H>

#include "platform/vcl/Graphics.h"

namespace vcl {

struct TFltkFont {
  Fl_Font face;
  Fl_Fontsize size;
};

// The font that shows `font`; its face can draw Chinese text.
TFltkFont FltkFontFor(const TFont& font);
Fl_Color FltkColorFor(TColor color);

}  // namespace vcl
