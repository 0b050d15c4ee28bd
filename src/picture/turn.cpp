/*
 * Writes a band of a stored picture's rows into the raster they are seen in, applying the
 * orientation as it goes. `place_stored_rows` dispatches on the raster's bytes per pixel to
 * `place`, whose `Pixel` is a compile-time size so that each pixel copy is fixed. The band is
 * `count` rows starting at stored row `first`. The raster must already have the seen size: stored
 * width × height, or height × width when the orientation swaps sides.
 */
#include "picture/turn.hpp"

#include <cstring>

namespace lomarin::picture {

namespace {

// `Pixel` is bytes per pixel.
template <std::size_t Pixel>
void place(Raster& seen, Orientation o, std::uint32_t w, std::uint32_t h, std::uint32_t first, std::uint32_t count,
           const std::uint8_t* rows) {
  const std::size_t row_bytes = std::size_t(w) * Pixel;
  if (!swaps_sides(o)) {
    // Mirrored reverses columns, Flipped reverses rows, and UpsideDown reverses both.
    const bool mirrored = o == Orientation::Mirrored || o == Orientation::UpsideDown;
    const bool flipped = o == Orientation::UpsideDown || o == Orientation::Flipped;
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::uint32_t y = first + r;
      const std::uint8_t* from = rows + r * row_bytes;
      // Example: with h = 4, stored row 0 of a flipped picture goes to seen row 3.
      std::uint8_t* to = seen.row(flipped ? h - 1 - y : y);
      if (!mirrored) {
        std::memcpy(to, from, row_bytes);
        continue;
      }
      for (std::uint32_t x = 0; x < w; ++x) std::memcpy(to + std::size_t(w - 1 - x) * Pixel, from + x * Pixel, Pixel);
    }
    return;
  }
  // Stored column x becomes seen row x (or W − 1 − x); stored row y becomes
  // seen column y (or H − 1 − y). A block of stored columns at a time, so the
  // seen rows being written stay few and each gets the band's run of pixels.
  const bool rows_reversed = o == Orientation::Transversed || o == Orientation::TurnedLeft;
  // Transversed reverses both; TurnedLeft reverses only the seen rows, TurnedRight only the seen
  // columns. Example: w = 3, h = 2, TurnedRight: stored pixel (x 0, y 0) goes to seen row 0,
  // column h − 1 − 0 = 1.
  const bool columns_reversed = o == Orientation::TurnedRight || o == Orientation::Transversed;
  constexpr std::uint32_t kBlockColumns = 16;
  for (std::uint32_t x0 = 0; x0 < w; x0 += kBlockColumns) {
    // The last block is cut short at `w`; testing `w - x0` keeps `x0 + kBlockColumns` from going
    // past it.
    const std::uint32_t x1 = w - x0 > kBlockColumns ? x0 + kBlockColumns : w;
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::uint8_t* from = rows + r * row_bytes;
      const std::uint32_t y = first + r;
      // The stored row's seen column is the same for every pixel of the row, so it is worked out
      // once, as a byte offset.
      const std::size_t column = std::size_t(columns_reversed ? h - 1 - y : y) * Pixel;
      for (std::uint32_t x = x0; x < x1; ++x)
        std::memcpy(seen.row(rows_reversed ? w - 1 - x : x) + column, from + std::size_t(x) * Pixel, Pixel);
    }
  }
}

}  // namespace

void place_stored_rows(Raster& seen, Orientation o, std::uint32_t stored_width, std::uint32_t stored_height,
                       std::uint32_t first, std::uint32_t count, const std::uint8_t* rows) {
  switch (seen.pixel_bytes()) {
    case 1: return place<1>(seen, o, stored_width, stored_height, first, count, rows);
    case 2: return place<2>(seen, o, stored_width, stored_height, first, count, rows);
    case 3: return place<3>(seen, o, stored_width, stored_height, first, count, rows);
    case 4: return place<4>(seen, o, stored_width, stored_height, first, count, rows);
    case 6: return place<6>(seen, o, stored_width, stored_height, first, count, rows);
    case 8: return place<8>(seen, o, stored_width, stored_height, first, count, rows);
    // Any other pixel size leaves `seen` unchanged.
    default: return;
  }
}

}  // namespace lomarin::picture
