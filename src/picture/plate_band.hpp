// A licence plate of the EU carries a blue band at its left, holding the
// country's letter: a dark block with a light letter in it, which the text
// recogniser may read as a letter glued to the district code ("BB-MW 1234" for
// "B-MW 1234"). This finds such a band at the left edge of a word's box.
#pragma once

#include <cstdint>
#include <optional>

#include "picture/gray_image.hpp"

namespace lomarin::picture {

// A column is part of the band where at least this part of the plate's rows is
// dark (the band's columns through its light letter are about four fifths dark),
struct PlateBandLimits {
  float dark_column = 0.7f;
  // the band is at least this wide, as a part of the plate's rows (a letter's
  // stem, as dark, is about a seventh of them),
  float min_width = 0.3f;
  // and a column of the light gap after it has at most this part dark.
  float light_column = 0.2f;
};

struct PlateBand {
  int after = 0;  // the first column of the light gap after the band
  // The plate's rows within the word's box [top, bottom): those with a part of
  // the plate's light ground across the box (its border and the car around it,
  // which the recogniser's box may take in, have none).
  int top = 0, bottom = 0;
  // Between the box's darkest and lightest pixels: the lightest, the plate's ground.
  std::uint8_t light = 255;
};

// Where the word's box [left, right) x [top, bottom) on `image` begins with a
// plate's band followed by a light gap: the band, from whose gap on the word can
// be read again without it. None where the box does not begin so, is too small to
// tell, or holds no contrast.
std::optional<PlateBand> find_plate_band(const GrayView& image, int left, int top, int right, int bottom,
                                          const PlateBandLimits& limits = {});

}  // namespace lomarin::picture
