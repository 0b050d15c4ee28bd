#include "fixture_images.hpp"
#include <algorithm>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace lomarin::picture::testing {

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(LOMARIN_PICTURE_FIXTURES) / name;
}

GrayImage load_gray(const std::filesystem::path& path) {
  int w = 0, h = 0, channels = 0;
  unsigned char* rgb = stbi_load(path.c_str(), &w, &h, &channels, 3);
  if (!rgb) return {};
  GrayImage out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  out.pixels.resize(std::size_t(w) * h);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = static_cast<std::uint8_t>(0.2126f * rgb[3 * i] + 0.7152f * rgb[3 * i + 1] + 0.0722f * rgb[3 * i + 2] + 0.5f);
  stbi_image_free(rgb);
  return out;
}

}  // namespace lomarin::picture::testing

namespace lomarin::picture::testing {

GrayImage corner_mark_tiles(std::uint32_t columns, std::uint32_t rows, std::uint32_t module) {
  const std::uint32_t tile = 9 * module;
  GrayImage img{columns * tile, rows * tile, std::vector<std::uint8_t>(std::size_t(columns) * tile * rows * tile, 255)};
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      // Units within the tile, the mark at units 1 to 7.
      const int u = int((x % tile) / module) - 1;
      const int v = int((y % tile) / module) - 1;
      if (u < 0 || v < 0 || u > 6 || v > 6) continue;
      const int ring = std::min(std::min(u, v), std::min(6 - u, 6 - v));  // 0 outer, 1 light, 2 and 3 centre
      if (ring != 1) img.pixels[std::size_t(y) * img.width + x] = 0;
    }
  }
  return img;
}

}  // namespace lomarin::picture::testing
