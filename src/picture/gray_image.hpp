// The 8-bit grey copy of a picture that the QR, text and face steps read, and
// the bilinear reduction the text and face steps apply to large pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lomarin::picture {

// 8-bit grey pixels held elsewhere: rows top to bottom, `stride` bytes apart.
struct GrayView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;
  const std::uint8_t* row(std::uint32_t y) const { return pixels + std::size_t(y) * stride; }
};

struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, `width` bytes each
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + std::size_t(y) * width; }
  GrayView view() const { return {width, height, pixels.data(), width}; }
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size that fits inside `limit` x `limit` keeping the aspect ratio: both sides
// times the smaller of limit / width and limit / height, rounded to nearest, at
// least 1. A picture already inside the limit keeps its size.
Size fit_within(Size size, std::uint32_t limit);

// Resamples with a triangle (bilinear) filter whose support widens with the
// reduction factor, so a large reduction averages every source pixel it covers.
GrayImage resize_triangle(const GrayView& source, Size target);

// The luma 0.2126 R + 0.7152 G + 0.0722 B of 8-bit RGB pixels.
inline std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  return static_cast<std::uint8_t>(y + 0.5f > 255.0f ? 255.0f : y + 0.5f);
}

}  // namespace lomarin::picture
