// Run-length compressed BMP (BI_RLE8, BI_RLE4), which stb_image does not read:
// a palette and a stream of runs, absolute runs and moves, drawn bottom-up.
// Pixels the stream skips take the first palette colour, as on a cleared
// bitmap; runs past the row's end are clipped. Linear in the file: every
// two-byte code draws at most 255 pixels, clipped to the row.
#include "picture/decode_bmp_rle.hpp"

#include <algorithm>
#include <array>

namespace lomarin::picture {

namespace {

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned bits = 0;
  std::size_t palette_at = 0;
  std::size_t palette_size = 0;
  std::size_t pixels_at = 0;
};

std::optional<Header> read_header(std::span<const std::uint8_t> b) {
  if (b.size() < 54) return std::nullopt;
  const std::uint32_t info = le32(b, 14);
  if (info < 40 || info > b.size() - 14) return std::nullopt;
  const auto w = static_cast<std::int32_t>(le32(b, 18));
  const auto h = static_cast<std::int32_t>(le32(b, 22));
  const std::uint32_t bits = le16(b, 28);
  const std::uint32_t compression = le32(b, 30);
  // Compressed pictures are always stored bottom-up; a negative height is invalid.
  if (w <= 0 || h <= 0 || le16(b, 26) != 1) return std::nullopt;
  if (!((compression == kRle8 && bits == 8) || (compression == kRle4 && bits == 4))) return std::nullopt;
  Header out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.bits = bits;
  out.palette_at = 14 + std::size_t{info};
  const std::size_t most = std::size_t{1} << bits;
  const std::uint32_t used = le32(b, 46);
  out.palette_size = used == 0 || used > most ? most : used;
  out.pixels_at = le32(b, 10);
  if (out.palette_at + out.palette_size * 4 > b.size() || out.pixels_at >= b.size()) return std::nullopt;
  return out;
}

}  // namespace

bool is_bmp_rle(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 34 || le32(bytes, 14) < 40) return false;
  const std::uint32_t compression = le32(bytes, 30);
  return compression == kRle8 || compression == kRle4;
}

DecodeResult decode_bmp_rle(std::span<const std::uint8_t> b, const DecodeLimits& limits) {
  const auto header = read_header(b);
  if (!header) return DecodeResult::error(DecodeFailure::Malformed);
  const Header& hd = *header;
  DecodeFailure failure{};
  if (!admit_raster(hd.width, hd.height, PixelLayout::Rgb, 8, limits, failure)) return DecodeResult::error(failure);

  // Palette entries are blue, green, red and a spare byte; an index past the
  // palette is black.
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  for (std::size_t i = 0; i < hd.palette_size; ++i) {
    const std::size_t at = hd.palette_at + i * 4;
    palette[i] = {b[at + 2], b[at + 1], b[at]};
  }
  auto raster = Raster::create(hd.width, hd.height, PixelLayout::Rgb, 8);
  if (!raster) return DecodeResult::error(DecodeFailure::OutOfMemory);
  // The cleared bitmap: every pixel the first palette colour.
  for (std::uint32_t y = 0; y < hd.height; ++y) {
    std::uint8_t* row = raster->row(y);
    for (std::uint32_t x = 0; x < hd.width; ++x) std::copy_n(palette[0].data(), 3, row + std::size_t{x} * 3);
  }

  const bool four = hd.bits == 4;
  std::uint64_t x = 0, y = 0;  // y counts from the bottom row
  auto put = [&](std::uint8_t index) {
    if (x < hd.width) {
      std::copy_n(palette[index].data(), 3, raster->row(hd.height - 1 - static_cast<std::uint32_t>(y)) + x * 3);
    }
    ++x;
  };
  std::size_t at = hd.pixels_at;
  bool ended = false;
  while (!ended && y < hd.height) {
    if (at + 2 > b.size()) return DecodeResult::error(DecodeFailure::Malformed);  // cut off
    const std::uint8_t count = b[at];
    const std::uint8_t value = b[at + 1];
    at += 2;
    if (count > 0) {  // a run: one index, or two alternating ones
      const std::uint64_t drawn = std::min<std::uint64_t>(count, x < hd.width ? hd.width - x : 0);
      for (std::uint64_t i = 0; i < drawn; ++i) put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      x += count - drawn;
      continue;
    }
    switch (value) {
      case 0:  // end of row
        x = 0;
        ++y;
        break;
      case 1:  // end of picture
        ended = true;
        break;
      case 2:  // move right and up
        if (at + 2 > b.size()) return DecodeResult::error(DecodeFailure::Malformed);
        x += b[at];
        y += b[at + 1];
        at += 2;
        break;
      default: {  // `value` indices stored as they are, padded to an even byte count
        const std::size_t bytes = four ? (value + 1u) / 2 : value;
        if (at + bytes > b.size()) return DecodeResult::error(DecodeFailure::Malformed);
        if (y < hd.height) {
          for (unsigned i = 0; i < value && x < hd.width; ++i) {
            put(four ? (i % 2 == 0 ? b[at + i / 2] >> 4 : b[at + i / 2] & 0x0F) : b[at + i]);
          }
        }
        at += bytes + (bytes & 1);
        break;
      }
    }
  }
  return DecodeResult::ok(std::move(*raster));
}

}  // namespace lomarin::picture
