// A bound on the QR step's work. The QR reader pairs every shape that looks like a
// code's corner mark with every other two, so its time grows with the cube of their
// number: a small picture tiled with such marks keeps it busy for hours. Before the
// reader runs, the marks are counted here, in one pass over the grey picture; a
// picture with more than the step allows is not handed to the reader.
#pragma once

#include <cstddef>

#include "picture/gray_image.hpp"

namespace lomarin::picture {

// How many corner-mark shapes the QR reader may be given: three per code, so a
// picture may hold about a hundred codes and still be searched. The reader's work
// on this many stays around a second.
inline constexpr std::size_t kQrMaxFinderMarks = 300;

// The smallest copy the QR step reduces a picture to while looking for one within
// the bound above: a code still large enough to matter in the picture is read there.
inline constexpr std::uint32_t kQrMinReducedDimension = 1000;

// The number of distinct shapes in `image` that read as a QR corner mark (dark,
// light, dark, light, dark in the proportions 1:1:3:1:1 across and down, after a
// local threshold), counting stopped at `stop_after` + 1. The work is bounded by
// the picture's size: every third row is read, each found mark is checked once
// down its middle.
std::size_t count_finder_marks(const GrayView& image, std::size_t stop_after);

}  // namespace lomarin::picture
