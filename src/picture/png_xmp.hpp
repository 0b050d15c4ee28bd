// An XMP packet kept compressed in a PNG's iTXt chunk, where a search of the
// file's bytes cannot see it.
#pragma once

#include <string_view>

#include "picture/png_text.hpp"

namespace lomarin::picture {

// Whether a compressed iTXt chunk keyed "XML:com.adobe.xmp" holds "<x:xmpmeta".
// Each such chunk is inflated in turn only until the marker shows, and all of
// them together within `kPngInflateLimit` bytes and `kPngInflateChunks` chunks:
// those past the bounds are not read. Adds what it inflated to `inflated` when
// given. False for files that are not PNGs.
bool png_compressed_xmp(std::string_view file, PngInflateCount* inflated = nullptr);

}  // namespace lomarin::picture
