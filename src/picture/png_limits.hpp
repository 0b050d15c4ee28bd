// What reading one PNG may cost: the same cap on a chunk for the decoder and for
// the metadata steps.
#pragma once

#include <cstddef>

namespace lomarin::picture {

// The most one chunk may take in memory: libpng's cap on a chunk when decoding,
// and the cap on a text chunk's text (inflated or not) when the metadata steps
// read it.
inline constexpr std::size_t kPngChunkLimit = std::size_t(16) << 20;

}  // namespace lomarin::picture
