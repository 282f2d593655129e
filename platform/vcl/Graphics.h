#pragma once
// Colours, fonts and bitmaps as forms describe them; the front ends turn
// them into what they draw.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/Method.h"

namespace vcl {

// 0x00BBGGRR, as forms store colours.
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000,
                 clNavy = 0x800000, clBlue = 0xFF0000, clRed = 0x0000FF, clWhite = 0xFFFFFF,
                 clGray = 0x808080, clSilver = 0xC0C0C0;
// The system colours of a window, resolved by the front end.
constexpr TColor clWindow = 0x80000005, clWindowText = 0x80000008, clBtnFace = 0x8000000F;

constexpr int ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, GB2312_CHARSET = 134;

enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4 };

// A font: Height is in pixels, negative for the height of the characters
// (as forms store it); Size is in points at 96 pixels per inch.
class TFont {
public:
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  int Height() const { return height_; }
  void SetHeight(int height);
  int Size() const;
  void SetSize(int points);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  int Charset() const { return charset_; }
  void SetCharset(int charset);
  unsigned Style() const { return style_; }
  void SetStyle(unsigned style);
  // The height of the characters in pixels.
  int PixelHeight() const { return height_ < 0 ? -height_ : height_; }

  void Assign(const TFont& other);
  bool operator==(const TFont& other) const;

  Method<void()> OnChange;

private:
  void Changed();

  std::string name_ = "MS Sans Serif";
  int height_ = -11;  // 8 points
  TColor color_ = clWindowText;
  int charset_ = DEFAULT_CHARSET;
  unsigned style_ = 0;
};

// A bitmap of 0xAARRGGBB pixels, rows top to bottom.
struct TBitmap {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Pixels;

  bool Empty() const { return Width <= 0 || Height <= 0; }
  // Builds a bitmap from text rows: each character is one pixel, looked up
  // in `palette` as pairs of (character, 0xAARRGGBB); characters not listed
  // are transparent.
  static TBitmap FromRows(const std::vector<std::string>& rows,
                          const std::vector<std::pair<char, std::uint32_t>>& palette);
};

}  // namespace vcl
