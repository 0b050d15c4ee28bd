// The run-length compressed BMP variants (BI_RLE8, BI_RLE4), decoded under the
// same limits as every other picture.
#pragma once

#include <span>

#include "picture/decode.hpp"

namespace lomarin::picture {

// True when the BMP's header names BI_RLE8 or BI_RLE4.
bool is_bmp_rle(std::span<const std::uint8_t> bytes);

// The picture as 8-bit RGB; Malformed for a header that does not fit the
// compression, or a stream cut off before the picture's last row or end code.
DecodeResult decode_bmp_rle(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

}  // namespace lomarin::picture
