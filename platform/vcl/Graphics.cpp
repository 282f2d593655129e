// Colours, fonts and bitmaps as forms describe them.
#include "platform/vcl/Graphics.h"

#include <algorithm>

namespace vcl {

// Does nothing when no handler is bound. The setters call it only when a value really changes, so
// setting the same value sends no notification.
void TFont::Changed() {
  if (OnChange) OnChange();
}

void TFont::SetName(const std::string& name) {
  if (name == name_) return;
  name_ = name;
  Changed();
}

void TFont::SetHeight(int height) {
  if (height == height_) return;
  height_ = height;
  Changed();
}

// Converts pixels to points at 96 pixels per inch, rounded to the nearest point; +48 is half of
// 96. Example: Height -11 gives (11*72+48)/96 = 840/96, which is 8.
int TFont::Size() const { return (PixelHeight() * 72 + 48) / 96; }

// Converts points to pixels, stored negative as the height of the characters. Example: 8 points
// gives -((768+36)/72) = -11, so 8 and -11 convert back and forth.
void TFont::SetSize(int points) { SetHeight(-((points * 96 + 36) / 72)); }

void TFont::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  Changed();
}

void TFont::SetCharset(int charset) {
  if (charset == charset_) return;
  charset_ = charset;
  Changed();
}

void TFont::SetStyle(unsigned style) {
  if (style == style_) return;
  style_ = style;
  Changed();
}

void TFont::Assign(const TFont& other) {
  // An equal font fires no OnChange. Otherwise all five fields are copied and OnChange fires once,
  // not once per field. The target's own OnChange handler is kept.
  if (*this == other) return;
  name_ = other.name_;
  height_ = other.height_;
  color_ = other.color_;
  charset_ = other.charset_;
  style_ = other.style_;
  Changed();
}

bool TFont::operator==(const TFont& other) const {
  return name_ == other.name_ && height_ == other.height_ && color_ == other.color_ &&
         charset_ == other.charset_ && style_ == other.style_;
}

// Width is the longest row; shorter rows leave their extra pixels 0, which is fully transparent.
// No rows gives a 0x0 bitmap, for which Empty() is true. The palette is scanned whole for every
// pixel, so when a character is listed twice, the later entry wins.
TBitmap TBitmap::FromRows(const std::vector<std::string>& rows,
                          const std::vector<std::pair<char, std::uint32_t>>& palette) {
  TBitmap bitmap;
  bitmap.Height = static_cast<int>(rows.size());
  for (const std::string& row : rows)
    bitmap.Width = std::max(bitmap.Width, static_cast<int>(row.size()));
  bitmap.Pixels.assign(static_cast<size_t>(bitmap.Width) * bitmap.Height, 0);
  for (int y = 0; y < bitmap.Height; ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      for (const auto& [ch, argb] : palette)
        if (rows[y][x] == ch) bitmap.Pixels[static_cast<size_t>(y) * bitmap.Width + x] = argb;
  return bitmap;
}

}  // namespace vcl
