// A copy of a picture turned about its centre, so that the recogniser reads
// lines of text that were photographed turned as straight lines, and the way
// back from a box on that copy to the picture.
#pragma once

#include <cstdint>

#include "picture/finding_draft.hpp"
#include "picture/gray_image.hpp"
#include "picture/resample.hpp"

namespace lomarin::picture {

// The largest turned copy, in pixels: a 12-megapixel photo turned by 20 degrees
// fits; a larger picture is reduced before it is turned.
inline constexpr std::uint64_t kTurnedCopyMaxPixels = 24'000'000;

// How a copy lies over the picture: the picture (after any reduction, `source`
// pixels) turned by `degrees` clockwise on the screen about its centre, inside
// a copy of `copy` pixels that holds all of it, centre on centre.
struct Turn {
  float degrees = 0;
  Size source;
  Size copy;
};

// The turn of a `picture_size` picture by `degrees`, its copy no wider or
// taller than `max_side` and no larger than `max_pixels` (the picture is
// reduced first, keeping its aspect ratio, when it would be).
Turn plan_turn(Size picture_size, float degrees, std::uint32_t max_side,
               std::uint64_t max_pixels = kTurnedCopyMaxPixels);

// The copy (one channel), read from the picture reduced to `turn.source` with
// the widening triangle filter when it differs from the picture's size, each
// pixel by bilinear interpolation; where the copy lies outside the picture it
// takes the mean grey of the picture's outermost pixels.
PixelBlock turned_copy(const GrayView& picture, const Turn& turn);

// A box on the copy (fractions of the copy's size) as a box on the picture
// (fractions of its size): the bounding box of the box's four corners turned
// back, cut to the picture.
Region box_on_picture(const Turn& turn, const Region& box_on_copy);

}  // namespace lomarin::picture
