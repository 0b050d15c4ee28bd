// The geometry of the face search beyond the detector's own scale: the
// detection copy is also searched enlarged, in overlapping strips at once, and
// the faces found there and in the copy itself become one list. Kept apart from
// the detector (which runs in the recognisers' program) so that it can be
// checked on its own.
#pragma once

#include <cstdint>
#include <vector>

namespace lomarin::picture {

// A part of the detection copy, in its pixels.
struct FaceTile {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FaceTile&) const = default;
};

// A face box in detection-copy pixels (or in a tile's enlargement, before it is
// mapped back), with the detector's confidence.
struct FaceBox {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double confidence = 0;
};

// Strips across the whole width of a `width` x `height` picture, each at most
// `stride` + `overlap` rows tall and reaching `overlap` rows into the next, so
// that any window up to `overlap` pixels tall lies wholly inside one of them.
// One strip when the picture is no taller than that; none when it is empty.
std::vector<FaceTile> face_strips(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                  std::uint32_t overlap);

// `box`, found in `tile` enlarged to `enlarged_width` x `enlarged_height` with
// its first and last pixels on the enlargement's first and last (as dlib's
// resize_image enlarges), in detection-copy pixels.
FaceBox from_enlarged(const FaceBox& box, const FaceTile& tile, std::uint32_t enlarged_width,
                      std::uint32_t enlarged_height);

// When two boxes are the same face, as the detector decides among its own: they
// meet, and their shared area is more than `iou` of the box enclosing both, or
// more than `covered` of either box.
struct BoxOverlap {
  double iou = 0;
  double covered = 1;
};

// The faces of several searches (the copy, the strips of its enlargement) as
// one list, as the detector merges the findings of its filters: strongest
// first, each box dropped that is the same face as one kept before it. Boxes of
// equal confidence keep their order.
std::vector<FaceBox> merge_faces(std::vector<FaceBox> boxes, const BoxOverlap& same_face);

}  // namespace lomarin::picture
