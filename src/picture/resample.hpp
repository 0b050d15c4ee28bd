// Resampling for the picture check: the area-averaging resampler of the preview,
// and the triangle and nearest-neighbour resamplers of the blur's pixelation.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "picture/raster.hpp"

namespace lomarin::picture {

// Each output pixel is the average of the source area it stands for, every source
// pixel weighted by how much of it lies in that area (so enlarging spreads one
// source pixel over several). The result is 8-bit RGB (alpha dropped). Works a
// row at a time: besides the result it keeps a few rows, whatever the source size.
std::optional<Raster> resample_area_rgb8(const Raster& source, std::uint32_t width, std::uint32_t height);

// Interleaved 8-bit samples of `channels` channels, `w` × `h`.
struct PixelBlock {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  unsigned channels = 4;
  std::vector<std::uint8_t> data;
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return data.data() + (std::size_t{y} * w + x) * channels; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return data.data() + (std::size_t{y} * w + x) * channels;
  }
};

// Reduces with a triangle filter whose support widens with the reduction: output
// pixel j of n → dn has its centre at (j + 0.5) × n / dn and radius n / dn in source
// pixels (at least 1); taps outside the block are dropped and the rest renormalised.
// Sums in 32-bit floats, horizontal pass first with a float intermediate kept
// only for the few source rows the vertical filter reads at a time, the result
// rounded half away from zero.
PixelBlock resize_triangle(const PixelBlock& source, std::uint32_t width, std::uint32_t height);
// The same from any `w` × `h` source of `ch` interleaved 8-bit channels whose rows
// `row(y)` hands out (the export reads a box of the picture in place).
PixelBlock resize_triangle_from(std::uint32_t w, std::uint32_t h, unsigned ch,
                                const std::function<const std::uint8_t*(std::uint32_t)>& row, std::uint32_t width,
                                std::uint32_t height);

// Nearest neighbour: each output pixel takes the source pixel under its centre; a
// centre on a boundary takes the right or lower pixel.
PixelBlock resize_nearest(const PixelBlock& source, std::uint32_t width, std::uint32_t height);

// The source index under the centre of output pixel `i` of `n_out` over `n_in`.
inline std::uint32_t nearest_index(std::uint32_t i, std::uint32_t n_out, std::uint32_t n_in) {
  const std::uint64_t k = (2 * std::uint64_t{i} + 1) * n_in / (2 * std::uint64_t{n_out});
  return static_cast<std::uint32_t>(k < n_in ? k : n_in - 1);
}

// round() to 0..255: half away from zero, saturating, NaN to 0.
inline std::uint8_t round_to_u8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::round(v));
}

}  // namespace lomarin::picture
