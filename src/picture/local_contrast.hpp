// A copy of a grey picture for the text recogniser in which every stroke is dark
// on white, whatever the ground it stands on: light text on a dark page or a dark
// bubble is made dark, and the contrast of each part is evened out, so that text
// in a dim corner, in a coloured bubble or on a white sign set in a dark object
// reads like print on paper. The recogniser's own thresholding, made for print,
// takes one level for the whole page and loses such text.
#pragma once

#include <cstdint>

#include "picture/gray_image.hpp"
#include "picture/resample.hpp"

namespace lomarin::picture {

// Strokes up to this many pixels wide are kept (twice the radius plus one);
// anything wider (a bubble, a car's body, a dark page) becomes white ground.
inline constexpr std::uint32_t kStrokeRadius = 12;

// A dark run longer than this, across or down, is a ruled line (a sign's or a
// plate's border, an underline, a table's rule), not part of a letter: the
// recogniser glues pieces of it to the words beside it.
inline constexpr std::uint32_t kLongestStroke = 100;

// Pixels darker than this count as dark ground.
inline constexpr std::uint8_t kDarkLevel = 96;

// Whether at least a quarter of the picture is dark ground (a dark-mode screen,
// a dark object around a light sign): then light text and text inside light
// boxes may be lost to the recogniser's single threshold. Looks at every fourth
// pixel of every fourth row.
bool has_large_dark_areas(const GrayView& picture);

// The normalised copy (one channel, the picture's size). Around each pixel the
// ground is the light or the dark side of its neighbourhood (the side most of a
// 96-pixel square around it lies on); a stroke is what stands out from the ground
// and is narrower than the stroke window: dark strokes on light ground, light
// strokes on dark ground. Each comes out dark in proportion to how far it stands
// out, against the contrast of its neighbourhood, on white; flat parts, wide
// shapes and ruled lines come out white. Works in time and memory proportional
// to the picture.
PixelBlock normalise_local_contrast(const GrayView& picture);

}  // namespace lomarin::picture
