// The two encoders of the picture check. Both build the file in memory and write
// pixels only: no EXIF, XMP, comment, text chunk or colour profile.
#pragma once

#include <optional>
#include <string>

#include "picture/raster.hpp"

namespace lomarin::picture {

// Baseline JPEG of the raster as 8-bit RGB (alpha dropped, not blended): the
// standard tables scaled by `quality`, every component at full resolution, only a
// JFIF header besides the image. None when encoding fails.
std::optional<std::string> encode_jpeg(const Raster& raster, int quality);

// PNG of the raster as 8-bit RGBA with libpng's default compression and adaptive
// row filters. None when encoding fails.
std::optional<std::string> encode_png_rgba(const Raster& raster);

}  // namespace lomarin::picture
