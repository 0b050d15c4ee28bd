/*
 * Scales a picture so that its longer side is 1600 pixels, averages it down to that size, encodes
 * it as a JPEG and wraps that in a base64 data URL; a failure at any step gives none.
 */
#include "picture/preview.hpp"

#include <algorithm>
#include <cmath>

#include "core/base64.hpp"
#include "picture/encode.hpp"
#include "picture/resample.hpp"

namespace lomarin::picture {

std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t width, std::uint32_t height) {
  // The smaller ratio fits the longer side: 4000 × 3000 gives min(0.4, 0.533) = 0.4, so 1600 ×
  // 1200.
  const double ratio = std::min(1600.0 / width, 1600.0 / height);
  auto side = [ratio](std::uint32_t n) {
    const double v = std::round(n * ratio);
    // A thin side never rounds to nothing: 10000 × 3 gives ratio 0.16, and 3 × 0.16 = 0.48 rounds
    // to 0, so it becomes 1.
    return v < 1.0 ? 1u : static_cast<std::uint32_t>(v);
  };
  return {side(width), side(height)};
}

std::optional<std::string> make_preview(const Raster& image) {
  if (image.empty()) return std::nullopt;
  const auto [w, h] = preview_size(image.width(), image.height());
  auto small = resample_area_rgb8(image, w, h);
  if (!small) return std::nullopt;
  auto jpeg = encode_jpeg(*small, kPreviewJpegQuality);
  if (!jpeg) return std::nullopt;
  return "data:image/jpeg;base64," +
         base64_standard(reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size());
}

}  // namespace lomarin::picture
