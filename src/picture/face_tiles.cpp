#include "picture/face_tiles.hpp"

#include <algorithm>

namespace lomarin::picture {

std::vector<FaceTile> face_strips(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                                  std::uint32_t overlap) {
  std::vector<FaceTile> strips;
  if (width == 0 || height == 0) return strips;
  stride = std::max<std::uint32_t>(stride, 1);
  if (height <= stride + overlap) {
    strips.push_back({0, 0, width, height});
    return strips;
  }
  // Evenly spread: n strips whose steps together with one overlap span the
  // height.
  const std::uint32_t span = height - overlap;
  const std::uint32_t count = (span + stride - 1) / stride;
  const std::uint32_t step = (span + count - 1) / count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t top = i * step;
    strips.push_back({0, top, width, std::min(step + overlap, height - top)});
  }
  return strips;
}

FaceBox from_enlarged(const FaceBox& box, const FaceTile& tile, std::uint32_t enlarged_width,
                      std::uint32_t enlarged_height) {
  const double sx = enlarged_width > 1 ? double(tile.width - 1) / double(enlarged_width - 1) : 0.0;
  const double sy = enlarged_height > 1 ? double(tile.height - 1) / double(enlarged_height - 1) : 0.0;
  return {tile.x + box.x * sx, tile.y + box.y * sy, box.w * sx, box.h * sy, box.confidence};
}

namespace {

bool same_face(const FaceBox& a, const FaceBox& b, const BoxOverlap& rule) {
  const double iw = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const double ih = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  if (iw <= 0 || ih <= 0) return false;
  const double inner = iw * ih;
  const double outer =
      (std::max(a.x + a.w, b.x + b.w) - std::min(a.x, b.x)) * (std::max(a.y + a.h, b.y + b.h) - std::min(a.y, b.y));
  return inner > rule.iou * outer || inner > rule.covered * a.w * a.h || inner > rule.covered * b.w * b.h;
}

}  // namespace

std::vector<FaceBox> merge_faces(std::vector<FaceBox> boxes, const BoxOverlap& rule) {
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const FaceBox& a, const FaceBox& b) { return a.confidence > b.confidence; });
  std::vector<FaceBox> kept;
  for (const FaceBox& b : boxes) {
    if (std::none_of(kept.begin(), kept.end(), [&](const FaceBox& k) { return same_face(k, b, rule); }))
      kept.push_back(b);
  }
  return kept;
}

}  // namespace lomarin::picture
