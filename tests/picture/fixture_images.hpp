// The committed fixture pictures, and a test-only decoder that gives their grey
// pixels to the scanning units.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/gray_image.hpp"

namespace lomarin::picture::testing {

// Grey pixels owned by a test, `width` bytes a row.
struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + std::size_t(y) * width; }
  GrayView view() const { return {width, height, pixels.data(), width}; }
};

std::filesystem::path fixture(const std::string& name);

// The picture's grey pixels; empty (0 x 0) when it cannot be decoded.
GrayImage load_gray(const std::filesystem::path& path);

}  // namespace lomarin::picture::testing
