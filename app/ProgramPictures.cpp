// The program's icon and the language button's glyph, drawn in code.
#include "app/ProgramPictures.h"

#include <cmath>

// The icon is worked out pixel by pixel, in rows of 32 from the top. Each pixel is either left at
// 0 or set to one of the two colours.
vcl::TBitmap ProgramIconPicture() {
  // A blue disc with a white arrow pointing down onto a bar: "download".
  vcl::TBitmap icon;
  icon.Width = icon.Height = 32;
  icon.Pixels.assign(32 * 32, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // The centre sits at 15.5, so the 32 pixels lie evenly around it. Any pixel farther than
      // 15.5 from it keeps the 0 written by assign and lies outside the disc.
      const double dx = x - 15.5, dy = y - 15.5;
      if (std::sqrt(dx * dx + dy * dy) > 15.5) continue;
      const bool shaft = x >= 13 && x <= 18 && y >= 5 && y <= 16;
      // The head narrows as y grows. At y = 16 it takes |x - 15.5| <= 6, so x runs from 10 to 21.
      // At y = 21 only x = 15 and 16 remain, and at y = 22 no pixel is close enough.
      const bool head = y >= 16 && y <= 22 && std::abs(dx) <= 22 - y;
      const bool bar = y >= 24 && y <= 26 && x >= 8 && x <= 23;
      // Pixels are stored row by row, so (x, y) lives at y * 32 + x.
      icon.Pixels[y * 32 + x] = (shaft || head || bar) ? 0xFFFFFFFF : 0xFF1E50C8;
    }
  }
  return icon;
}

vcl::TBitmap LanguageButtonGlyph() {
  // Each of the 18 strings is one row of the glyph. Only '#' is given a colour in the map passed
  // here.
  return vcl::TBitmap::FromRows(
      {
          ".....................................",
          ".....................................",
          ".......##...........#.....#.....#....",
          ".......##...........#..##############",
          "..############.....##.....#.....#....",
          "..##...##...##.....#.........#.......",
          "..##...##...##.....#.....##########..",
          "..##...##...##....##.....#...#....#..",
          "..##...##...##....#......#...#....#..",
          "..############....#....##############",
          ".......##........##..........#.......",
          ".......##........#..........#.#......",
          ".......##........#.........#...#.....",
          ".......##.......##........#.....#....",
          ".......##.......#........#.......#...",
          ".......##.......#.......#.........##.",
          ".....................................",
          ".....................................",
      },
      {{'#', 0xFF0000FF}});
}
