// An XMP packet that a search of a PNG's bytes cannot see: compressed in an iTXt
// chunk, or kept as a hex profile in a text chunk as ImageMagick writes it.
#pragma once

#include <string_view>

#include "picture/png_text.hpp"

namespace lomarin::picture {

// Whether "<x:xmpmeta" shows in a compressed iTXt chunk keyed "XML:com.adobe.xmp",
// or among the bytes of the hex profile (`raw_profile.hpp`) of a tEXt, zTXt or
// iTXt chunk keyed "Raw profile type xmp", compressed or not. The chunks are read
// in turn, each only until the marker shows and at most the first
// `kPngChunkLimit` bytes of its text; the compressed ones all together within
// `kPngInflateLimit` bytes and `kPngInflateChunks` chunks: those past the bounds
// are not read. Adds what it inflated to `inflated` when given. False for files
// that are not PNGs.
bool png_encoded_xmp(std::string_view file, PngInflateCount* inflated = nullptr);

}  // namespace lomarin::picture
