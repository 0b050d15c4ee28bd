#include "picture/raster.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace lomarin::picture {

std::optional<std::size_t> Raster::byte_size(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                             unsigned bits) {
  if (bits != 8 && bits != 16) return std::nullopt;
  const std::uint64_t per_pixel = channel_count(layout) * (bits / 8);
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;  // < 2^64
  if (per_pixel && pixels > std::numeric_limits<std::uint64_t>::max() / per_pixel) return std::nullopt;
  const std::uint64_t bytes = pixels * per_pixel;
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
  return static_cast<std::size_t>(bytes);
}

std::optional<Raster> Raster::create(std::uint32_t width, std::uint32_t height, PixelLayout layout, unsigned bits) {
  auto bytes = byte_size(width, height, layout, bits);
  if (!bytes || *bytes == 0) return std::nullopt;
  auto* p = static_cast<std::uint8_t*>(std::calloc(*bytes, 1));
  if (!p) return std::nullopt;
  return adopt(p, width, height, layout, bits);
}

Raster Raster::adopt(std::uint8_t* data, std::uint32_t width, std::uint32_t height, PixelLayout layout,
                     unsigned bits) {
  Raster r;
  r.data_.reset(data);
  r.width_ = width;
  r.height_ = height;
  r.layout_ = layout;
  r.bits_ = bits;
  return r;
}

std::uint8_t* Raster::release() {
  width_ = height_ = 0;
  return data_.release();
}

namespace {

inline std::uint8_t to8(std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }

// Sample `c` of pixel `x` of row `row` as 8 bits.
inline std::uint8_t sample8(const Raster& r, const std::uint8_t* row, std::uint32_t x, unsigned c) {
  const std::size_t i = static_cast<std::size_t>(x) * r.channels() + c;
  if (r.bits() == 8) return row[i];
  std::uint16_t v;
  std::memcpy(&v, row + i * 2, 2);
  return to8(v);
}

void row_to(const Raster& r, std::uint32_t y, std::uint8_t* out, bool alpha) {
  const std::uint8_t* row = r.row(y);
  const unsigned oc = alpha ? 4 : 3;
  for (std::uint32_t x = 0; x < r.width(); ++x) {
    std::uint8_t* o = out + static_cast<std::size_t>(x) * oc;
    switch (r.layout()) {
      case PixelLayout::Gray:
        o[0] = o[1] = o[2] = sample8(r, row, x, 0);
        if (alpha) o[3] = 255;
        break;
      case PixelLayout::GrayAlpha:
        o[0] = o[1] = o[2] = sample8(r, row, x, 0);
        if (alpha) o[3] = sample8(r, row, x, 1);
        break;
      case PixelLayout::Rgb:
        o[0] = sample8(r, row, x, 0);
        o[1] = sample8(r, row, x, 1);
        o[2] = sample8(r, row, x, 2);
        if (alpha) o[3] = 255;
        break;
      case PixelLayout::Rgba:
        o[0] = sample8(r, row, x, 0);
        o[1] = sample8(r, row, x, 1);
        o[2] = sample8(r, row, x, 2);
        if (alpha) o[3] = sample8(r, row, x, 3);
        break;
    }
  }
}

std::optional<Raster> convert(Raster raster, PixelLayout target) {
  if (raster.empty()) return std::nullopt;
  if (raster.layout() == target && raster.bits() == 8) return raster;
  auto out = Raster::create(raster.width(), raster.height(), target, 8);
  if (!out) return std::nullopt;
  const bool alpha = target == PixelLayout::Rgba;
  for (std::uint32_t y = 0; y < raster.height(); ++y) row_to(raster, y, out->row(y), alpha);
  return out;
}

}  // namespace

void row_to_rgb8(const Raster& raster, std::uint32_t y, std::uint8_t* out) { row_to(raster, y, out, false); }
void row_to_rgba8(const Raster& raster, std::uint32_t y, std::uint8_t* out) { row_to(raster, y, out, true); }

std::optional<Raster> to_rgb8(Raster raster) { return convert(std::move(raster), PixelLayout::Rgb); }
std::optional<Raster> to_rgba8(Raster raster) { return convert(std::move(raster), PixelLayout::Rgba); }

namespace {

// Row `y` of `raster` as grey into `out`. Pixel x is read before out[x] is written
// and x goes up, so `out` may start anywhere in the buffer at or before the row.
void luma_row(const Raster& raster, std::uint32_t y, std::uint8_t* out) {
  const std::uint8_t* row = raster.row(y);
  const bool colour = raster.layout() == PixelLayout::Rgb || raster.layout() == PixelLayout::Rgba;
  for (std::uint32_t x = 0; x < raster.width(); ++x) {
    if (!colour) {
      out[x] = sample8(raster, row, x, 0);
      continue;
    }
    const float luma = 0.2126f * sample8(raster, row, x, 0) + 0.7152f * sample8(raster, row, x, 1) +
                       0.0722f * sample8(raster, row, x, 2);
    const float rounded = std::round(luma);
    out[x] = static_cast<std::uint8_t>(rounded > 255.0f ? 255.0f : rounded);
  }
}

}  // namespace

std::optional<Raster> to_gray8_luma(const Raster& raster) {
  if (raster.empty()) return std::nullopt;
  auto out = Raster::create(raster.width(), raster.height(), PixelLayout::Gray, 8);
  if (!out) return std::nullopt;
  for (std::uint32_t y = 0; y < raster.height(); ++y) luma_row(raster, y, out->row(y));
  return out;
}

std::optional<Raster> to_gray8_luma_in_place(Raster raster) {
  if (raster.empty()) return std::nullopt;
  if (raster.layout() == PixelLayout::Gray && raster.bits() == 8) return raster;
  const std::uint32_t w = raster.width(), h = raster.height();
  // Grey row y lands at y × w, never past the start of source row y (at y × w ×
  // the bytes of a pixel), so each row is read before anything overwrites it.
  for (std::uint32_t y = 0; y < h; ++y) luma_row(raster, y, raster.data() + std::size_t(y) * w);
  std::uint8_t* data = raster.release();
  // Shrinking gives the rest back (a large buffer is a mapping of its own, cut in
  // place); should it fail, the larger buffer still holds the grey pixels.
  if (void* smaller = std::realloc(data, std::size_t(w) * h)) data = static_cast<std::uint8_t*>(smaller);
  return Raster::adopt(data, w, h, PixelLayout::Gray, 8);
}

}  // namespace lomarin::picture
