#include "fixture_images.hpp"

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
