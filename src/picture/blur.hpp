// The Blur treatment of the redacted export: pixelate a box (reduce it with the
// triangle filter, enlarge it back with nearest neighbour), then Gaussian-blur it.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/raster.hpp"
#include "picture/resample.hpp"

namespace lomarin::picture {

// Columns x0 .. x1 − 1 and rows y0 .. y1 − 1 of the picture.
struct PixelBox {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint32_t w() const { return x1 - x0; }
  std::uint32_t h() const { return y1 - y0; }
  bool operator==(const PixelBox&) const = default;
};

struct BlurPlan {
  std::uint32_t block = 8;               // pixelation block, never under 8
  std::uint32_t small_w = 1, small_h = 1;  // the reduced copy
  float sigma = 6;
  std::vector<float> kernel;  // odd length, normalised to sum 1
};

// block = max side ÷ 12 (8 when that is under 9); the reduced size bw ÷ block and
// bh ÷ block (at least 1); sigma = max(max side ÷ 10, 6); the kernel's length is
// the integer part of max(((sigma − 0.8) ÷ 0.3 + 1) × 2 + 1, 3) made odd, its
// weights exp(−0.5 ((i − c) ÷ sigma)²) ÷ (√(2π) sigma) divided by their sum.
BlurPlan plan_blur(std::uint32_t bw, std::uint32_t bh);

// The Part's blur taken literally: every tap of the kernel along rows, then along
// columns, edge pixels repeated outside, a 32-bit float intermediate, rounded half
// away from zero. Its cost grows with sigma; kept as the reference for the fast one.
PixelBlock gaussian_blur_direct(const PixelBlock& image, const std::vector<float>& kernel);

// The Blur treatment of `box`, in place, on an 8-bit RGB or RGBA picture.
// The pixelated copy is constant over each block, so each output pixel's sum over
// a run of equal pixels is that pixel times a difference of prefix sums of the
// kernel: the cost per pixel depends on how many blocks the kernel spans (about
// ten), not on sigma. Within 1 of the direct kernel on every sample.
void pixelate_and_blur(Raster& picture, const PixelBox& box);

// The same steps done the direct way on a copy of the box (tests, comparisons).
PixelBlock pixelate_and_blur_direct(const Raster& picture, const PixelBox& box);

}  // namespace lomarin::picture
