// BMP through stb_image, built here for BMP only; the run-length compressed
// variants, which stb does not read, through decode_bmp_rle. stb reads a cut-off
// pixel array as zeros, so an uncompressed file must hold its whole pixel array
// first.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wshadow=local"
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstdlib>
#include <limits>

#include "picture/decode.hpp"
#include "picture/decode_bmp_rle.hpp"

namespace lomarin::picture {
namespace {

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

// False when an uncompressed (or bit-field) file is shorter than its pixel array.
bool pixel_array_present(std::span<const std::uint8_t> b) {
  if (b.size() < 26) return false;
  const std::uint64_t offset = le32(b, 10);
  const std::uint32_t header = le32(b, 14);
  std::uint64_t width = 0, height = 0, bpp = 0, compression = 0;
  if (header == 12) {
    width = le16(b, 18);
    height = le16(b, 20);
    bpp = le16(b, 24);
  } else {
    if (b.size() < 34) return false;
    const auto w = static_cast<std::int32_t>(le32(b, 18));
    const auto h = static_cast<std::int32_t>(le32(b, 22));
    width = w < 0 ? 0 : static_cast<std::uint64_t>(w);
    height = h < 0 ? -static_cast<std::int64_t>(h) : h;
    bpp = le16(b, 28);
    compression = le32(b, 30);
  }
  if (compression != 0 && compression != 3 && compression != 6) return true;  // stb refuses the rest itself
  const std::uint64_t stride = (width * bpp + 31) / 32 * 4;
  return offset + stride * height <= b.size();
}

}  // namespace

DecodeResult decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return DecodeResult::error(DecodeFailure::Malformed);
  }
  if (is_bmp_rle(bytes)) return decode_bmp_rle(bytes, limits);
  const int size = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), size, &w, &h, &comp) || w <= 0 || h <= 0) {
    return DecodeResult::error(DecodeFailure::Malformed);
  }
  const PixelLayout layout = comp == 4 ? PixelLayout::Rgba : PixelLayout::Rgb;
  DecodeFailure failure{};
  if (!admit_raster(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), layout, 8, limits, failure)) {
    return DecodeResult::error(failure);
  }
  if (!pixel_array_present(bytes)) return DecodeResult::error(DecodeFailure::Malformed);
  int w2 = 0, h2 = 0, comp2 = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), size, &w2, &h2, &comp2, channel_count(layout));
  if (!pixels) return DecodeResult::error(DecodeFailure::Malformed);
  if (w2 != w || h2 != h) {
    stbi_image_free(pixels);
    return DecodeResult::error(DecodeFailure::Malformed);
  }
  // stb allocates with malloc, which the raster frees.
  return DecodeResult::ok(
      Raster::adopt(pixels, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), layout, 8));
}

}  // namespace lomarin::picture
