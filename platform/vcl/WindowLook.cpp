// How the window front end draws a form's fonts and colours.
#include "platform/vcl/WindowLook.h"

#include <FL/Fl.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>
#include <strings.h>

#include <set>

#include "platform/vcl/Application.h"
#include "platform/vcl/VisibleText.h"

namespace vcl {

namespace {

// Fonts of the forms and what shows them here. The forms were laid out for
// a narrow Latin face: a face of normal width runs past the boxes of the
// longer English captions, so Latin text takes a narrow face. No such face
// draws Chinese, so text with Chinese characters takes a CJK face. A name
// not listed gets the first entry's fonts.
struct FontMapping {
  const char* formFont;
  const char* latinFont;  // fontconfig family names
  const char* cjkFont;
};
const FontMapping kFontMap[] = {
    {"MS Sans Serif", "Liberation Sans Narrow", "WenQuanYi Zen Hei"},
};

// Each system family takes two slots: plain and bold.
Fl_Font RegisterFamily(size_t slot, const char* family) {
  static bool registered[2 * std::size(kFontMap)] = {};
  static std::string names[4 * std::size(kFontMap)];
  const Fl_Font plain = static_cast<Fl_Font>(FL_FREE_FONT + 2 * slot);
  if (!registered[slot]) {
    // A leading blank asks for the plain face, "B" for the bold one.
    names[2 * slot] = std::string(" ") + family;
    names[2 * slot + 1] = std::string("B") + family;
    Fl::set_font(plain, names[2 * slot].c_str());
    Fl::set_font(static_cast<Fl_Font>(plain + 1), names[2 * slot + 1].c_str());
    registered[slot] = true;
  }
  return plain;
}

// The windows keep pointers to their class and icon name: each title
// given stays here for the life of the process.
const char* LastingText(const std::string& text) {
  static std::set<std::string> texts;
  return texts.insert(text).first->c_str();
}

// The toolkit's image of the application's icon, made again when it changed.
const Fl_RGB_Image* ProgramIcon() {
  static TBitmap shown;
  static std::vector<unsigned char> pixels;
  static std::unique_ptr<Fl_RGB_Image> image;
  const TBitmap& icon = Application->Icon();
  if (!image || icon.Pixels != shown.Pixels || icon.Width != shown.Width) {
    shown = icon;
    image = ImageOf(shown, pixels);
  }
  return image.get();
}

}  // namespace

bool HasCjk(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) return true;  // beyond the basic plane
    if (lead >= 0xE0 && i + 1 < text.size()) {
      const unsigned codePoint = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6);
      if (codePoint >= 0x2E80) return true;
    }
  }
  return false;
}

TFltkFont FltkFontFor(const TFont& font, const std::string& text) { return FltkFontIn(font, HasCjk(text)); }

TFltkFont FltkFontIn(const TFont& font, bool cjk) {
  size_t index = 0;
  for (size_t i = 0; i < std::size(kFontMap); ++i)
    if (strcasecmp(kFontMap[i].formFont, font.Name().c_str()) == 0) index = i;
  const Fl_Font plain = RegisterFamily(2 * index + (cjk ? 1 : 0), cjk ? kFontMap[index].cjkFont : kFontMap[index].latinFont);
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

// RGBA bytes for the toolkit's image, from 0xAARRGGBB pixels.
std::unique_ptr<Fl_RGB_Image> ImageOf(const TBitmap& bitmap, std::vector<unsigned char>& bytes) {
  if (bitmap.Empty()) return nullptr;
  bytes.resize(bitmap.Pixels.size() * 4);
  for (size_t i = 0; i < bitmap.Pixels.size(); ++i) {
    const std::uint32_t p = bitmap.Pixels[i];
    bytes[4 * i] = (p >> 16) & 0xFF;
    bytes[4 * i + 1] = (p >> 8) & 0xFF;
    bytes[4 * i + 2] = p & 0xFF;
    bytes[4 * i + 3] = (p >> 24) & 0xFF;
  }
  return std::make_unique<Fl_RGB_Image>(bytes.data(), bitmap.Width, bitmap.Height, 4);
}

void NameWindow(Fl_Window& window, const std::string& caption) {
  const std::string& title = Application->Title();
  window.copy_label(VisibleText(caption, TBackslash::Kept).c_str());
  // Without an icon name of its own the toolkit would take the caption's
  // tail after its last "/".
  window.iconlabel(title.empty() ? window.label() : LastingText(title));
  if (window.shown()) return;
  if (!title.empty()) window.xclass(LastingText(title));
  if (const Fl_RGB_Image* icon = ProgramIcon()) window.icon(icon);
}

}  // namespace vcl
