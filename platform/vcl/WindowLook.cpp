#include "platform/vcl/WindowLook.h"

#include <FL/Fl.H>
#include <strings.h>

namespace vcl {

namespace {

// Fonts of the forms and what shows them here. The forms' "MS Sans Serif"
// must also draw Chinese captions, so it maps to a CJK font; a name not
// listed gets the first entry's font.
struct FontMapping {
  const char* formFont;
  const char* systemFont;  // a fontconfig family name
};
const FontMapping kFontMap[] = {
    {"MS Sans Serif", "WenQuanYi Zen Hei"},
};

// Each mapped family takes two slots: plain and bold.
Fl_Font RegisterFamily(int index) {
  static bool registered[std::size(kFontMap)] = {};
  const Fl_Font plain = static_cast<Fl_Font>(FL_FREE_FONT + 2 * index);
  if (!registered[index]) {
    // A leading blank asks for the plain face, "B" for the bold one.
    static std::string names[2 * std::size(kFontMap)];
    names[2 * index] = std::string(" ") + kFontMap[index].systemFont;
    names[2 * index + 1] = std::string("B") + kFontMap[index].systemFont;
    Fl::set_font(plain, names[2 * index].c_str());
    Fl::set_font(static_cast<Fl_Font>(plain + 1), names[2 * index + 1].c_str());
    registered[index] = true;
  }
  return plain;
}

}  // namespace

TFltkFont FltkFontFor(const TFont& font) {
  int index = 0;
  for (size_t i = 0; i < std::size(kFontMap); ++i)
    if (strcasecmp(kFontMap[i].formFont, font.Name().c_str()) == 0) index = static_cast<int>(i);
  const Fl_Font plain = RegisterFamily(index);
  const Fl_Font face = (font.Style() & fsBold) ? static_cast<Fl_Font>(plain + 1) : plain;
  return {face, static_cast<Fl_Fontsize>(font.PixelHeight())};
}

Fl_Color FltkColorFor(TColor color) {
  switch (color) {
    case clBtnFace: return FL_BACKGROUND_COLOR;
    case clWindow: return FL_BACKGROUND2_COLOR;
    case clWindowText: return FL_FOREGROUND_COLOR;
    default: break;
  }
  return fl_rgb_color(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

}  // namespace vcl
