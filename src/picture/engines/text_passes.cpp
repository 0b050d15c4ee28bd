#include "picture/engines/text_passes.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "picture/local_contrast.hpp"
#include "picture/ocr_engine.hpp"
#include "picture/text_angle.hpp"
#include "picture/turned_copy.hpp"

namespace lomarin::picture {

namespace {

// The picture reduced to fit inside `limit` x `limit`, or a copy of it as it is.
PixelBlock fitted_copy(const GrayView& picture, std::uint32_t limit) {
  const Size target = fit_within({picture.width, picture.height}, limit);
  if (target == Size{picture.width, picture.height}) {
    PixelBlock copy{picture.width, picture.height, 1, {}};
    copy.data.resize(std::size_t(picture.width) * picture.height);
    for (std::uint32_t y = 0; y < picture.height; ++y)
      std::copy_n(picture.row(y), picture.width, copy.data.data() + std::size_t(y) * picture.width);
    return copy;
  }
  return resize_triangle_from(
      picture.width, picture.height, 1, [&](std::uint32_t y) { return picture.row(y); }, target.width, target.height);
}

}  // namespace

std::vector<TextPass> text_passes(const GrayView& picture) {
  std::vector<TextPass> passes;
  passes.push_back({PageLayout::kAuto, {}, {}});
  if (picture.width == 0 || picture.height == 0) return passes;

  // Ahead of the passes below, which read turned lines as they lie: where one of
  // them reads the same words as fully as a turned copy, the merge keeps the
  // earlier reading, the turned copy's.
  const Straightening straightening = plan_straightening(picture);
  for (const float degrees : straightening.turns) {
    const Turn turn = plan_turn({picture.width, picture.height}, degrees, kOcrMaxImageDimension);
    passes.push_back({PageLayout::kAuto, [picture, turn] { return turned_copy(picture, turn); },
                      [turn](const Region& box) { return box_on_picture(turn, box); }});
  }

  if (has_large_dark_areas(picture)) {
    passes.push_back({PageLayout::kSparse,
                      [picture] {
                        const PixelBlock fitted = fitted_copy(picture, kNormalisedMaxDimension);
                        return normalise_local_contrast({fitted.w, fitted.h, fitted.data.data(), fitted.w});
                      },
                      {},
                      0,
                      [picture] { return fitted_copy(picture, kNormalisedMaxDimension); }});
  }

  if (fit_within({picture.width, picture.height}, kSparseMaxDimension) == Size{picture.width, picture.height}) {
    passes.push_back({PageLayout::kSparse, {}, {}});
  } else {
    passes.push_back({PageLayout::kSparse, [picture] { return fitted_copy(picture, kSparseMaxDimension); }, {}});
  }
  for (std::size_t i = 0; i < passes.size(); ++i) passes[i].rank = static_cast<std::uint8_t>(i);
  // Lines turned as a whole: the copy that reads them straight before the
  // picture as it is.
  if (straightening.whole_picture) std::swap(passes[0].rank, passes[1].rank);
  return passes;
}

}  // namespace lomarin::picture
