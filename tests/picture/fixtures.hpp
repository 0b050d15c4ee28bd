// Small pictures made by the tests themselves, with the codec libraries, in the
// exact forms a case needs (colour types, bit depths, interlacing, animation).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lomarin::picture::fixtures {

using Bytes = std::string;

// PNG from raw rows (already packed for `colour_type` and `depth`), optionally
// Adam7-interlaced, with an optional palette (RGB triples) and tRNS bytes, and
// optional uncompressed text chunks (key, value).
Bytes png(std::uint32_t w, std::uint32_t h, int colour_type, int depth, const std::vector<std::uint8_t>& rows,
          bool interlace = false, const std::vector<std::uint8_t>& palette = {},
          const std::vector<std::uint8_t>& trns = {},
          const std::vector<std::pair<std::string, std::string>>& texts = {});

// JPEG from interleaved samples of 1, 3 or 4 components (4: inverted CMYK).
Bytes jpeg(std::uint32_t w, std::uint32_t h, int components, const std::vector<std::uint8_t>& samples,
           bool progressive = false, int quality = 95);

struct GifFrame {
  int left = 0, top = 0, w = 0, h = 0;
  std::vector<std::uint8_t> indices;  // w × h
  int transparent = -1;
};
// GIF with a 256-entry global palette (`palette` RGB triples, padded with black).
Bytes gif(int screen_w, int screen_h, const std::vector<std::uint8_t>& palette, const std::vector<GifFrame>& frames,
          bool interlace = false);

// Still WebP from RGBA (lossless, or lossy at quality 90).
Bytes webp(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba, bool lossless);
// Animated WebP of full-canvas RGBA frames, 100 ms each, lossless.
Bytes webp_animated(std::uint32_t w, std::uint32_t h, const std::vector<std::vector<std::uint8_t>>& frames);

// Uncompressed bottom-up BMP of 24 (BGR) or 32 (BGRA, with an alpha mask) bits.
Bytes bmp(std::uint32_t w, std::uint32_t h, int bits, const std::vector<std::uint8_t>& rgba);

// w × h RGBA of a smooth pattern that differs at every pixel.
std::vector<std::uint8_t> pattern_rgba(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255);
// Drops or keeps channels of interleaved RGBA.
std::vector<std::uint8_t> rgba_to(const std::vector<std::uint8_t>& rgba, int channels);

void write(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace lomarin::picture::fixtures
