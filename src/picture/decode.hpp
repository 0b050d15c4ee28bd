// Recognising and decoding the five picture formats under fixed limits. Decoders
// work on bytes already in memory, answer a Raster or a failure, and never throw
// or end the program on hostile input. They depend on nothing but the codec
// libraries, so the fuzz targets build them on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "picture/raster.hpp"
#include "picture/turn.hpp"

namespace lomarin::picture {

enum class PictureFormat { Png, Jpeg, Gif, WebP, Bmp };

// "png", "jpeg", "gif", "webp" or "bmp".
std::string_view format_name(PictureFormat format);

// The format named by the first bytes only; none for any other beginning.
std::optional<PictureFormat> sniff_format(std::span<const std::uint8_t> bytes);

struct DecodeLimits {
  std::uint32_t max_width = 12000;
  std::uint32_t max_height = 12000;
  // The decoded raster is taken from this first; the decoder's own work may use the rest.
  std::size_t memory_budget = 536870912;  // 512 MiB
};

// Why a decode failed; every reason is "unsupported_format" to the user, the
// distinction is for tests.
enum class DecodeFailure { Malformed, TooWide, OverBudget, OutOfMemory };

struct DecodeResult {
  std::optional<Raster> raster;
  DecodeFailure failure = DecodeFailure::Malformed;

  static DecodeResult ok(Raster r) { return {std::move(r), DecodeFailure::Malformed}; }
  static DecodeResult error(DecodeFailure f) { return {std::nullopt, f}; }
};

// The checks every decoder makes once it knows the size and before it allocates
// the raster: the dimensions, then the raster's bytes against the budget. On
// success answers what the decoder may still allocate for its own work.
std::optional<std::size_t> admit_raster(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                        unsigned bits, const DecodeLimits& limits, DecodeFailure& failure);

DecodeResult decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
// The picture as `turn` shows it: width and height are the seen ones, the limits
// apply to them, and rows are placed as they are decoded (the stored picture is
// never held whole beside it).
DecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                         Orientation turn = Orientation::Upright);
// The first frame, on the logical screen.
DecodeResult decode_gif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
// The first frame, on the canvas.
DecodeResult decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
DecodeResult decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

// `turn` is applied to a JPEG only: the webview shows the other formats as stored
// (see `shown_orientation`), so the other decoders have no use for it.
DecodeResult decode_picture(std::span<const std::uint8_t> bytes, PictureFormat format, const DecodeLimits& limits,
                            Orientation turn = Orientation::Upright);

}  // namespace lomarin::picture
