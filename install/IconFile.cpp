// Writes the program's icon as a PNG file, for the desktop's icon theme:
// kvn7setup-icon <file.png>. Built and run at build time, never installed.

#include <cstdio>
#include <cstdint>
#include <vector>

#include <png.h>

#include "app/ProgramPictures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvn7setup-icon <file.png>\n");
    return 2;
  }
  const vcl::TBitmap icon = ProgramIconPicture();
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
  if (!png_image_write_to_file(&png, argv[1], 0, rgba.data(), icon.Width * 4, nullptr)) {
    std::fprintf(stderr, "kvn7setup-icon: cannot write %s: %s\n", argv[1], png.message);
    return 1;
  }
  return 0;
}
