// The preview the Post screen shows: the picture with its longer side at 1600
// pixels, as a JPEG data URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "picture/raster.hpp"

namespace lomarin::picture {

inline constexpr int kPreviewJpegQuality = 75;

// ratio = min(1600 ÷ width, 1600 ÷ height) in 64-bit floats; each side × ratio
// rounded half away from zero, at least 1.
std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height);

// "data:image/jpeg;base64," and the JPEG (quality 75, no chroma subsampling) of the
// picture resampled to `preview_size` by area averaging; none when encoding fails.
std::optional<std::string> make_preview(const Raster& image);

}  // namespace lomarin::picture
