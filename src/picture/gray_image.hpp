// The 8-bit grey pixels that the QR, text and face steps read, and the size the
// text and face steps reduce large pictures to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lomarin::picture {

// 8-bit grey pixels held elsewhere: rows top to bottom, `stride` bytes apart.
struct GrayView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;
  const std::uint8_t* row(std::uint32_t y) const { return pixels + std::size_t(y) * stride; }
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

}  // namespace lomarin::picture
