// Face detection with dlib's HOG frontal-face detector, in place of the
// desktop's own detector.
#pragma once

#include <optional>
#include <vector>

#include "picture/finding_draft.hpp"
#include "picture/gray_image.hpp"

namespace lomarin::picture {

// Pictures are searched on a copy no larger than this on their longer side.
inline constexpr std::uint32_t kFaceMaxImageDimension = 2000;

// The face boxes as fractions of `image`'s size (not clamped), in the detector's
// order. None when the detector cannot run.
std::optional<std::vector<Region>> detect_faces(const GrayView& image);

}  // namespace lomarin::picture
