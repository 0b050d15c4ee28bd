// Face detection with dlib's HOG frontal-face detector, in place of the
// desktop's own detector.
#pragma once

#include <chrono>
#include <vector>

#include "picture/finding_draft.hpp"
#include "picture/gray_image.hpp"

namespace lomarin::picture {

// Pictures are searched on a copy no larger than this on their longer side.
inline constexpr std::uint32_t kFaceMaxImageDimension = 2000;

// dlib's detector sees faces from about 80 pixels wide (its window). For the
// faces of a group photo, the copy is also searched enlarged by this factor, so
// that faces from about 28 pixels wide there are found too: enough for 60-pixel
// faces in a 12-megapixel photo of 4000 x 3000, whose copy is half its size.
inline constexpr double kSmallFaceEnlargement = 2.4;

struct FaceSearch {
  enum class Ending {
    kRanThrough,  // every part of the picture was searched
    kCutShort,    // the time ran out first: the faces are those of the parts
                  // searched
    kFailed,      // the detector could not run: no faces
  };
  Ending ending = Ending::kFailed;
  // The face boxes as fractions of the image's size (not clamped), strongest
  // first.
  std::vector<Region> faces;
};

// Searches `image` at its own scale and enlarged in strips, on several threads;
// starts no strip after `time_limit` (the search at its own scale always runs).
FaceSearch detect_faces(const GrayView& image, std::chrono::milliseconds time_limit);

}  // namespace lomarin::picture
