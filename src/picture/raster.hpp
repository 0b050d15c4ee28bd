// A decoded picture in memory: width × height pixels of 1 to 4 interleaved channels
// (gray, gray + alpha, RGB, RGBA) at 8 or 16 bits per channel. 16-bit samples are
// stored as native-endian uint16_t. The buffer is allocated without throwing, so a
// failed allocation is an ordinary error and never ends the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace lomarin::picture {

enum class PixelLayout : std::uint8_t { Gray = 1, GrayAlpha = 2, Rgb = 3, Rgba = 4 };

inline constexpr unsigned channel_count(PixelLayout layout) { return static_cast<unsigned>(layout); }
inline constexpr bool has_alpha(PixelLayout layout) {
  return layout == PixelLayout::GrayAlpha || layout == PixelLayout::Rgba;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

class Raster {
 public:
  Raster() = default;

  // A zero-filled raster; none when the size overflows or memory is short.
  static std::optional<Raster> create(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                      unsigned bits = 8);
  // Takes over a malloc'd buffer of exactly width × height × channels × bits / 8 bytes.
  static Raster adopt(std::uint8_t* data, std::uint32_t width, std::uint32_t height, PixelLayout layout,
                      unsigned bits = 8);

  // Bytes of a raster of this shape; none on overflow.
  static std::optional<std::size_t> byte_size(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                              unsigned bits);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  PixelLayout layout() const { return layout_; }
  unsigned channels() const { return channel_count(layout_); }
  unsigned bits() const { return bits_; }
  std::size_t pixel_bytes() const { return channels() * (bits_ / 8); }
  std::size_t row_bytes() const { return static_cast<std::size_t>(width_) * pixel_bytes(); }
  std::size_t size_bytes() const { return row_bytes() * height_; }
  bool empty() const { return !data_; }

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::uint8_t* row(std::uint32_t y) { return data_.get() + row_bytes() * y; }
  const std::uint8_t* row(std::uint32_t y) const { return data_.get() + row_bytes() * y; }

  // Hands the malloc'd buffer to the caller and leaves the raster empty.
  std::uint8_t* release();

 private:
  std::unique_ptr<std::uint8_t, FreeDeleter> data_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  PixelLayout layout_ = PixelLayout::Rgb;
  unsigned bits_ = 8;
};

// One row of any raster as 8-bit RGB or RGBA (`out` holds width × 3 or × 4 bytes):
// gray becomes equal red, green and blue, a missing alpha 255, 16-bit samples are
// scaled to 8 bits (rounded).
void row_to_rgb8(const Raster& raster, std::uint32_t y, std::uint8_t* out);
void row_to_rgba8(const Raster& raster, std::uint32_t y, std::uint8_t* out);

// The whole raster as 8-bit RGB or RGBA; none when memory is short. When the
// raster already has that layout it is moved, not copied.
std::optional<Raster> to_rgb8(Raster raster);
std::optional<Raster> to_rgba8(Raster raster);

// The raster as 8-bit gray by the luma 0.2126 R + 0.7152 G + 0.0722 B (gray
// pictures as they are, alpha dropped); none when memory is short.
std::optional<Raster> to_gray8_luma(const Raster& raster);
// The same made in the raster's own buffer, which then shrinks to the grey
// pixels: the picture and its grey copy are never held at once, so the largest
// picture the loader admits stays inside its memory budget. None only for an
// empty raster.
std::optional<Raster> to_gray8_luma_in_place(Raster raster);

}  // namespace lomarin::picture
