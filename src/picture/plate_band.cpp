#include "picture/plate_band.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lomarin::picture {

namespace {

// A word box smaller than this many rows or columns is not measured.
constexpr int kSmallestBox = 8;
// A row of the box is one of the plate's where at least this part of its width is
// as light as the plate's ground (in the lightest quarter of the box's range); the
// plate's border and the car around it, which the recogniser's box may take in,
// are not.
constexpr float kPlateGroundInRow = 0.2f;
// At most the plate's rows over this many columns of its ground come before the band.
constexpr int kLeadingGround = 8;

}  // namespace

std::optional<PlateBand> find_plate_band(const GrayView& image, int left, int top, int right, int bottom,
                                          const PlateBandLimits& limits) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, static_cast<int>(image.width));
  bottom = std::min(bottom, static_cast<int>(image.height));
  if (right - left < kSmallestBox || bottom - top < kSmallestBox) return std::nullopt;

  // Dark and light split halfway between the box's darkest and lightest pixels.
  std::uint8_t low = 255, high = 0;
  for (int y = top; y < bottom; ++y) {
    const std::uint8_t* row = image.row(static_cast<std::uint32_t>(y));
    const auto [lo, hi] = std::minmax_element(row + left, row + right);
    low = std::min(low, *lo);
    high = std::max(high, *hi);
  }
  if (high - low < 64) return std::nullopt;  // no contrast to tell a band by
  const int split = (low + high) / 2;
  auto dark = [&](int x, int y) { return image.row(static_cast<std::uint32_t>(y))[x] < split; };

  const int width = right - left;
  const int ground = high - (high - low) / 4;
  std::vector<int> rows;
  for (int y = top; y < bottom; ++y) {
    const std::uint8_t* row = image.row(static_cast<std::uint32_t>(y));
    const auto n = std::count_if(row + left, row + right, [&](std::uint8_t v) { return v >= ground; });
    if (static_cast<float>(n) >= kPlateGroundInRow * static_cast<float>(width)) rows.push_back(y);
  }
  if (static_cast<int>(rows.size()) < kSmallestBox) return std::nullopt;
  auto dark_part = [&](int x) {
    int n = 0;
    for (const int y : rows) n += dark(x, y) ? 1 : 0;
    return static_cast<float>(n) / static_cast<float>(rows.size());
  };

  // The box may begin with a few columns of the plate's ground before the band.
  const int plate_rows = static_cast<int>(rows.size());
  int x = left;
  while (x < right && x - left < plate_rows / kLeadingGround && dark_part(x) < limits.dark_column) ++x;
  const int band_left = x;
  while (x < right && dark_part(x) >= limits.dark_column) ++x;
  if (static_cast<float>(x - band_left) < limits.min_width * static_cast<float>(plate_rows)) return std::nullopt;
  if (x >= right || dark_part(x) > limits.light_column) return std::nullopt;
  return PlateBand{x, rows.front(), rows.back() + 1, high};
}

}  // namespace lomarin::picture
