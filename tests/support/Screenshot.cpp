// Pixels of a window on an X display, and PNG files of them.
#include "tests/support/Screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kvn7test {

// Opens its own connection to `display`; the unique_ptr closes it with XCloseDisplay on every
// return, including the early ones.
std::optional<Screenshot> Screenshot::OfWindow(const std::string& display, const std::string& windowId) {
  std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(display.c_str()), XCloseDisplay);
  if (!connection) return std::nullopt;
  const Window window =
      windowId == "root" ? DefaultRootWindow(connection.get()) : std::strtoul(windowId.c_str(), nullptr, 10);
  XWindowAttributes attributes;
  // A window that went away meanwhile must fail here, not end the test.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const bool known = XGetWindowAttributes(connection.get(), window, &attributes) != 0;
  XImage* image = known ? XGetImage(connection.get(), window, 0, 0, attributes.width, attributes.height,
                                    AllPlanes, ZPixmap)
                        : nullptr;
  // XSync waits until the server has answered these requests, so their errors arrive while the
  // silent handler is still installed.
  XSync(connection.get(), False);
  XSetErrorHandler(previous);
  if (!image) return std::nullopt;
  Screenshot shot;
  shot.width_ = image->width;
  shot.height_ = image->height;
  // The size is computed in size_t, and rows are pushed top to bottom and left to right, giving
  // the index y * width + x that At reads.
  shot.pixels_.reserve(static_cast<size_t>(image->width) * image->height);
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // The shifts place red in bits 16-23 and green in bits 8-15, as a 24-bit TrueColor image has
      // them: p = 0x336699 gives r 0x33, g 0x66, b 0x99.
      shot.pixels_.push_back({static_cast<std::uint8_t>((p & image->red_mask) >> 16),
                              static_cast<std::uint8_t>((p & image->green_mask) >> 8),
                              static_cast<std::uint8_t>(p & image->blue_mask)});
    }
  XDestroyImage(image);
  return shot;
}

// Clips `area` the way Count and Bounds do; an area wholly outside the image yields an empty list.
std::vector<Rgb> Screenshot::Crop(const Rect& area) const {
  std::vector<Rgb> part;
  for (int y = std::max(area.top, 0); y < std::min(area.Bottom(), height_); ++y)
    for (int x = std::max(area.left, 0); x < std::min(area.Right(), width_); ++x) part.push_back(At(x, y));
  return part;
}

bool Screenshot::SavePng(const std::string& path) const {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width_);
  png.height = static_cast<png_uint_32>(height_);
  png.format = PNG_FORMAT_RGB;
  // Hands the Rgb list over as packed three-byte pixels, with rows width_ * 3 bytes apart.
  return png_image_write_to_file(&png, path.c_str(), 0, pixels_.data(), width_ * 3, nullptr) != 0;
}

void Screenshot::Keep(const std::string& name) const {
  // Does nothing when KVN7_SCREENSHOTS is unset or empty; a failed save is not reported.
  const char* folder = std::getenv("KVN7_SCREENSHOTS");
  if (folder && *folder) SavePng(std::string(folder) + "/" + name + ".png");
}

}  // namespace kvn7test
