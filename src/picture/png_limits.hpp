// What reading one PNG may cost: the same cap on a chunk for the decoder and for
// the metadata steps, and what the metadata steps inflate of one file in all.
#pragma once

#include <cstddef>

namespace lomarin::picture {

// The most one chunk may take in memory: libpng's cap on a chunk when decoding,
// and the cap on a text chunk's text (inflated or not) when the metadata steps
// read it.
inline constexpr std::size_t kPngChunkLimit = std::size_t(16) << 20;

// What one metadata step inflates of one file's compressed text chunks in all:
// bytes out, and chunks started. The EXIF step inflates one chunk at most, the
// XMP step stops at both bounds, so the two steps together inflate at most twice
// these, however many chunks the file holds.
inline constexpr std::size_t kPngInflateLimit = kPngChunkLimit;
inline constexpr std::size_t kPngInflateChunks = 32;

}  // namespace lomarin::picture
