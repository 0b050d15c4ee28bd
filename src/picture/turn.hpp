// Turning a picture stored on its side or mirrored into the picture as it is
// seen, row by row while it is decoded, so that the stored and the turned
// picture are never held together.
#pragma once

#include <cstdint>
#include <utility>

#include "picture/raster.hpp"

namespace lomarin::picture {

// How the stored pixels stand against the picture as it is seen: the values of
// the EXIF Orientation tag, each with where stored pixel (x, y) of a W × H
// picture is seen:
enum class Orientation : std::uint8_t {
  Upright = 1,      // (x, y): as stored
  Mirrored = 2,     // (W − 1 − x, y)
  UpsideDown = 3,   // (W − 1 − x, H − 1 − y): a half turn
  Flipped = 4,      // (x, H − 1 − y)
  Transposed = 5,   // (y, x)
  TurnedRight = 6,  // (H − 1 − y, x): a quarter turn clockwise (a phone held upright)
  Transversed = 7,  // (H − 1 − y, W − 1 − x)
  TurnedLeft = 8,   // (y, W − 1 − x): a quarter turn anticlockwise
};

// Whether the picture is seen with width and height swapped.
inline constexpr bool swaps_sides(Orientation o) { return static_cast<int>(o) >= 5; }

// The width and height the picture is seen at.
inline std::pair<std::uint32_t, std::uint32_t> seen_size(std::uint32_t stored_width, std::uint32_t stored_height,
                                                         Orientation o) {
  if (swaps_sides(o)) return {stored_height, stored_width};
  return {stored_width, stored_height};
}

// The stored rows a decoder gathers before they are placed: enough that each
// row of a picture seen on its side gets a long run of pixels at a time, not
// single ones scattered over the whole raster, so a quarter turn adds less
// than the decoding itself takes (4.6 MB for the widest picture, taken from the
// decoder's part of the budget).
inline constexpr std::uint32_t kTurnBandRows = 128;

// Places `count` stored rows from stored row `first` on, `rows` packed one
// after the other (stored width × the pixel's bytes each, in `seen`'s layout),
// where `o` shows them in `seen`, the raster of the picture as seen. The stored
// picture is `stored_width` × `stored_height`, and `seen` has its seen size.
void place_stored_rows(Raster& seen, Orientation o, std::uint32_t stored_width, std::uint32_t stored_height,
                       std::uint32_t first, std::uint32_t count, const std::uint8_t* rows);

}  // namespace lomarin::picture
