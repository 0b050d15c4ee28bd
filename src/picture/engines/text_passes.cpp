#include "picture/engines/text_passes.hpp"

#include "picture/local_contrast.hpp"
#include "picture/ocr_engine.hpp"
#include "picture/text_angle.hpp"
#include "picture/turned_copy.hpp"

namespace lomarin::picture {

namespace {

// A pass over its own copy: the view is taken once the copy sits in the list.
void add_copy(std::vector<TextPass>& passes, PixelBlock copy, PageLayout layout) {
  TextPass& pass = passes.emplace_back();
  pass.copy = std::move(copy);
  pass.image = {pass.copy.w, pass.copy.h, pass.copy.data.data(), pass.copy.w};
  pass.layout = layout;
}

// The picture reduced to fit inside `limit` x `limit`, or a copy of it as it is.
PixelBlock fitted_copy(const GrayView& picture, std::uint32_t limit) {
  const Size target = fit_within({picture.width, picture.height}, limit);
  return resize_triangle_from(
      picture.width, picture.height, 1, [&](std::uint32_t y) { return picture.row(y); }, target.width, target.height);
}

}  // namespace

std::vector<TextPass> text_passes(const GrayView& picture) {
  std::vector<TextPass> passes;
  passes.reserve(3 + kMaxTurns);  // the views point into the copies the list holds
  passes.push_back({{}, picture, PageLayout::kAuto, {}});
  if (picture.width == 0 || picture.height == 0) return passes;

  // Ahead of the passes below, which read turned lines as they lie: where one of
  // them reads the same words as fully as a turned copy, the merge keeps the
  // earlier reading, the turned copy's.
  for (const float degrees : straightening_turns(picture)) {
    const Turn turn = plan_turn({picture.width, picture.height}, degrees, kOcrMaxImageDimension);
    add_copy(passes, turned_copy(picture, turn), PageLayout::kAuto);
    passes.back().to_picture = [turn](const Region& box) { return box_on_picture(turn, box); };
  }

  if (has_large_dark_areas(picture)) {
    const Size target = fit_within({picture.width, picture.height}, kNormalisedMaxDimension);
    if (target == Size{picture.width, picture.height}) {
      add_copy(passes, normalise_local_contrast(picture), PageLayout::kSparse);
    } else {
      const PixelBlock reduced = fitted_copy(picture, kNormalisedMaxDimension);
      add_copy(passes, normalise_local_contrast({reduced.w, reduced.h, reduced.data.data(), reduced.w}),
               PageLayout::kSparse);
    }
  }

  if (fit_within({picture.width, picture.height}, kSparseMaxDimension) == Size{picture.width, picture.height}) {
    passes.push_back({{}, picture, PageLayout::kSparse, {}});
  } else {
    add_copy(passes, fitted_copy(picture, kSparseMaxDimension), PageLayout::kSparse);
  }
  return passes;
}

}  // namespace lomarin::picture
