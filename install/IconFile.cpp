// Writes the program's icon as a PNG file of one of the icon theme's sizes:
// kvn7setup-icon <size> <file.png>. Built and run at build time, never installed.
//
// The program draws its icon at 32 px. The larger sizes repeat each pixel
// as a square block, as pixel art is enlarged: 64, 128 and 256 px are 2, 4
// and 8 times the picture. 16 and 24 px cannot be whole-number enlargements;
// they keep a subset of the picture's rows and columns (every second, or
// three of every four), chosen the same from both edges so that the picture
// stays symmetric, and keep its colours: nothing is blended. 48 px is the
// 24 px picture doubled.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <png.h>

#include "app/ProgramPictures.h"

namespace {

// The rows (or columns) of a square picture of `from` pixels kept in `to` < `from`:
// each output pixel takes the one whose centre is nearest its own, the right
// half mirroring the left.
std::vector<int> KeptLines(int from, int to) {
  std::vector<int> lines(to);
  for (int i = 0; i < to / 2; ++i) {
    lines[i] = (2 * i + 1) * from / (2 * to);
    lines[to - 1 - i] = from - 1 - lines[i];
  }
  return lines;
}

vcl::TBitmap Reduced(const vcl::TBitmap& picture, int size) {
  const std::vector<int> lines = KeptLines(picture.Width, size);
  vcl::TBitmap out;
  out.Width = out.Height = size;
  out.Pixels.reserve(size * size);
  for (const int y : lines)
    for (const int x : lines) out.Pixels.push_back(picture.Pixels[y * picture.Width + x]);
  return out;
}

vcl::TBitmap Enlarged(const vcl::TBitmap& picture, int factor) {
  vcl::TBitmap out;
  out.Width = picture.Width * factor;
  out.Height = picture.Height * factor;
  out.Pixels.reserve(out.Width * out.Height);
  for (int y = 0; y < out.Height; ++y)
    for (int x = 0; x < out.Width; ++x) out.Pixels.push_back(picture.Pixels[(y / factor) * picture.Width + x / factor]);
  return out;
}

vcl::TBitmap IconOfSize(int size) {
  const vcl::TBitmap picture = ProgramIconPicture();
  switch (size) {
    case 16:
    case 24: return Reduced(picture, size);
    case 32: return picture;
    case 48: return Enlarged(Reduced(picture, 24), 2);
    case 64:
    case 128:
    case 256: return Enlarged(picture, size / picture.Width);
    default: return {};
  }
}

}  // namespace

int main(int argc, char** argv) {
  const vcl::TBitmap icon = argc == 3 ? IconOfSize(std::atoi(argv[1])) : vcl::TBitmap{};
  if (icon.Empty()) {
    std::fprintf(stderr, "usage: kvn7setup-icon 16|24|32|48|64|128|256 <file.png>\n");
    return 2;
  }
  // The picture's pixels are 0xAARRGGBB words; the file wants R, G, B, A bytes.
  std::vector<std::uint8_t> rgba;
  rgba.reserve(icon.Pixels.size() * 4);
  for (const std::uint32_t pixel : icon.Pixels)
    for (const int shift : {16, 8, 0, 24}) rgba.push_back(static_cast<std::uint8_t>(pixel >> shift));
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(icon.Width);
  png.height = static_cast<png_uint_32>(icon.Height);
  png.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&png, argv[2], 0, rgba.data(), icon.Width * 4, nullptr)) {
    std::fprintf(stderr, "kvn7setup-icon: cannot write %s: %s\n", argv[2], png.message);
    return 1;
  }
  return 0;
}
