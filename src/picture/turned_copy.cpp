/*
 * Makes a one-channel copy of a grey picture turned about its centre, and carries boxes found on
 * that copy back onto the picture. plan_turn fixes every size first. It takes the box that holds
 * the turned picture and, when that box breaks a bound, a smaller source size. turned_copy then
 * reduces the picture to that source size and fills each copy pixel by turning its centre back
 * into the source. box_on_picture uses the same back-turn in the other direction, so a Turn must
 * be planned once and passed unchanged to both.
 */
#include "picture/turned_copy.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lomarin::picture {

namespace {

double radians(float degrees) { return double(degrees) * std::numbers::pi / 180.0; }

// The size that holds a `source` picture turned by `degrees`.
Size holding(Size source, float degrees) {
  // The turned rectangle's bounding box is w·|cos|+h·|sin| by w·|sin|+h·|cos|. For example, 100 ×
  // 50 at 90 degrees gives 50 × 100, because the slack below turns 50.000000000000006 into 50
  // rather than 51.
  const double c = std::fabs(std::cos(radians(degrees))), s = std::fabs(std::sin(radians(degrees)));
  // A hair below the next whole pixel counts as that pixel: the cosine of an
  // angle of 0 or 90 degrees is not exactly 1 or 0 in floating point.
  auto side = [](double v) { return std::uint32_t(std::max(1.0, std::ceil(v - 1e-6))); };
  return {side(source.width * c + source.height * s), side(source.width * s + source.height * c)};
}

// The rounded mean of the top and bottom rows and the left and right columns, with the corners
// counted twice; adding n/2 rounds to nearest, and the picture must be at least 1 × 1.
std::uint8_t border_mean(const GrayView& p) {
  std::uint64_t sum = 0, n = 0;
  for (std::uint32_t x = 0; x < p.width; ++x) sum += p.row(0)[x] + p.row(p.height - 1)[x], n += 2;
  for (std::uint32_t y = 0; y < p.height; ++y) sum += p.row(y)[0] + p.row(y)[p.width - 1], n += 2;
  return std::uint8_t((sum + n / 2) / n);
}

}  // namespace

// When the holding copy breaks a bound, the first guess at a scale is the smaller of the area
// ratio's square root (both sides shrink) and the side ratio. For example, an 8000 × 6000 copy
// with a 24 M pixel limit and a 4000 side limit gives min(0.707, 0.5) = 0.5.
Turn plan_turn(Size picture_size, float degrees, std::uint32_t max_side, std::uint64_t max_pixels) {
  Turn turn{degrees, picture_size, holding(picture_size, degrees)};
  const auto fits = [&](Size s) {
    return std::uint64_t(s.width) * s.height <= max_pixels && std::max(s.width, s.height) <= max_side;
  };
  if (fits(turn.copy)) return turn;
  double f = std::min(std::sqrt(double(max_pixels) / (double(turn.copy.width) * turn.copy.height)),
                      double(max_side) / std::max(turn.copy.width, turn.copy.height));
  while (true) {
    turn.source = {std::max(1u, std::uint32_t(std::floor(picture_size.width * f))),
                   std::max(1u, std::uint32_t(std::floor(picture_size.height * f)))};
    turn.copy = holding(turn.source, degrees);
    // A 1 × 1 source ends the loop even when no size can meet the bounds.
    if (fits(turn.copy) || (turn.source.width == 1 && turn.source.height == 1)) return turn;
    f *= 0.99;  // the rounding up of the copy's sides went past a bound
  }
}

PixelBlock turned_copy(const GrayView& picture, const Turn& turn) {
  PixelBlock reduced;
  GrayView source = picture;
  // The reduced block lives in the outer scope because `source` then points into its data.
  if (turn.source != Size{picture.width, picture.height}) {
    reduced = resize_triangle_from(
        picture.width, picture.height, 1, [&](std::uint32_t y) { return picture.row(y); }, turn.source.width,
        turn.source.height);
    source = {reduced.w, reduced.h, reduced.data.data(), reduced.w};
  }
  PixelBlock out;
  out.w = turn.copy.width;
  out.h = turn.copy.height;
  out.channels = 1;
  // Every copy pixel starts as the border grey, so pixels skipped below keep it.
  out.data.assign(std::size_t(out.w) * out.h, border_mean(source));
  const double a = radians(turn.degrees), c = std::cos(a), s = std::sin(a);
  const auto sw = std::int64_t(source.width), sh = std::int64_t(source.height);
  const std::uint8_t fill = out.data.empty() ? 0 : out.data[0];
  // Neighbours that fall outside the source read as the fill, so pixels at the picture's edge
  // blend into the border grey instead of being read out of range.
  const auto at = [&](std::int64_t x, std::int64_t y) -> double {
    return x < 0 || y < 0 || x >= sw || y >= sh ? fill : source.row(std::uint32_t(y))[x];
  };
  for (std::uint32_t v = 0; v < out.h; ++v) {
    const double uy = v + 0.5 - out.h / 2.0;
    std::uint8_t* row = out.data.data() + std::size_t(v) * out.w;
    for (std::uint32_t u = 0; u < out.w; ++u) {
      const double ux = u + 0.5 - out.w / 2.0;
      // Back from the copy to the picture: the turn undone.
      const double sx = ux * c + uy * s + sw / 2.0 - 0.5;
      const double sy = -ux * s + uy * c + sh / 2.0 - 0.5;
      // Past these limits all four bilinear neighbours are outside the source. For example, sx in
      // (−1, 0) still has neighbour column 0.
      if (sx <= -1 || sy <= -1 || sx >= double(sw) || sy >= double(sh)) continue;  // the fill
      const auto x0 = std::int64_t(std::floor(sx)), y0 = std::int64_t(std::floor(sy));
      const double fx = sx - double(x0), fy = sy - double(y0);
      const double top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
      const double bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
      row[u] = round_to_u8(float(top * (1 - fy) + bottom * fy));
    }
  }
  return out;
}

// Corners are taken as edges, not pixel centres, so no half-pixel shift is applied. With 0 degrees
// and copy equal to source, x = fx·sw, and the box comes back unchanged.
Region box_on_picture(const Turn& turn, const Region& box) {
  const double a = radians(turn.degrees), c = std::cos(a), s = std::sin(a);
  const double cw = turn.copy.width, ch = turn.copy.height, sw = turn.source.width, sh = turn.source.height;
  double x0 = sw, y0 = sh, x1 = 0, y1 = 0;
  for (const double fx : {double(box.x), double(box.x) + box.w})
    for (const double fy : {double(box.y), double(box.y) + box.h}) {
      const double ux = fx * cw - cw / 2, uy = fy * ch - ch / 2;
      const double x = ux * c + uy * s + sw / 2, y = -ux * s + uy * c + sh / 2;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  x0 = std::clamp(x0, 0.0, sw), x1 = std::clamp(x1, 0.0, sw);
  y0 = std::clamp(y0, 0.0, sh), y1 = std::clamp(y1, 0.0, sh);
  // A box that lies wholly off the picture clamps to zero width or height.
  return {float(x0 / sw), float(y0 / sh), float(std::max(0.0, x1 - x0) / sw), float(std::max(0.0, y1 - y0) / sh)};
}

}  // namespace lomarin::picture
