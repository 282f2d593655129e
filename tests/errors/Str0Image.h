// Builds STR0 string table images for the reader's tests and registers them
// as resources of the program's module for the life of a test.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/Modules.h"

namespace errorstest {

using Image = std::vector<unsigned char>;
using Row = std::pair<int32_t, std::u16string>;

inline void PutU32(Image& image, std::size_t at, uint32_t value) {
  for (int byte = 0; byte < 4; ++byte) image.at(at + byte) = static_cast<unsigned char>(value >> (8 * byte));
}

inline uint32_t GetU32(const unsigned char* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// A table laid out as the build step lays it out: header, index, then the
// texts one after another in index order.
inline Image Str0Image(const std::vector<Row>& rows) {
  Image image(8 + 12 * rows.size());
  image[0] = 'S', image[1] = 'T', image[2] = 'R', image[3] = '0';
  PutU32(image, 4, static_cast<uint32_t>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PutU32(image, 8 + 12 * i, static_cast<uint32_t>(rows[i].first));
    PutU32(image, 8 + 12 * i + 4, static_cast<uint32_t>(image.size()));
    PutU32(image, 8 + 12 * i + 8, static_cast<uint32_t>(rows[i].second.size()));
    for (char16_t unit : rows[i].second) {
      image.push_back(static_cast<unsigned char>(unit & 0xFF));
      image.push_back(static_cast<unsigned char>(unit >> 8));
    }
  }
  return image;
}

// Resources registered under names of the test's choosing, removed again
// when the object goes away. Each image is kept in a buffer of exactly its
// size, so that the sanitizer sees any read beyond it.
class TestResources {
public:
  ~TestResources() {
    for (const std::string& name : names_) win::UnregisterResource(win::HInstance, name, win::RT_RCDATA);
  }

  void Add(const std::string& name, Image image) {
    images_.push_back(std::move(image));
    const Image& kept = images_.back();
    win::RegisterResource(win::HInstance, name, win::RT_RCDATA, kept.data(), kept.size());
    names_.push_back(name);
  }

private:
  std::deque<Image> images_;
  std::vector<std::string> names_;
};

}  // namespace errorstest
