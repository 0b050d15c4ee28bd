#include "picture/blur.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "picture/fixtures.hpp"
#include "picture/peak_memory.hpp"
#include "picture/resample.hpp"

namespace lomarin::picture {
namespace {

Raster picture_from(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba, unsigned channels) {
  auto r = *Raster::create(w, h, channels == 4 ? PixelLayout::Rgba : PixelLayout::Rgb);
  for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4)
    for (unsigned c = 0; c < channels; ++c) r.data()[o++] = rgba[i + c];
  return r;
}

TEST(Blur, PlanFollowsTheBoxSize) {
  // 100 × 40: blocks of 8, a 12 × 5 reduction, sigma 10 and 65 taps; 50 × 50: sigma 6, 37 taps.
  const BlurPlan a = plan_blur(100, 40);
  EXPECT_EQ(a.block, 8u);
  EXPECT_EQ(a.small_w, 12u);
  EXPECT_EQ(a.small_h, 5u);
  EXPECT_FLOAT_EQ(a.sigma, 10.0f);
  EXPECT_EQ(a.kernel.size(), 65u);
  const BlurPlan b = plan_blur(50, 50);
  EXPECT_FLOAT_EQ(b.sigma, 6.0f);
  EXPECT_EQ(b.kernel.size(), 37u);
  EXPECT_EQ(b.small_w, 6u);
  const BlurPlan c = plan_blur(300, 3);
  EXPECT_EQ(c.block, 25u);
  EXPECT_EQ(c.small_w, 12u);
  EXPECT_EQ(c.small_h, 1u);  // never below one pixel
  float sum = 0;
  for (float w : a.kernel) sum += w;
  EXPECT_NEAR(sum, 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(a.kernel[10], a.kernel[54]);  // symmetric around the middle tap
  EXPECT_GT(a.kernel[32], a.kernel[31]);
}

TEST(Blur, NearestNeighbourTiesTakeTheRightPixelAndTheTriangleAveragesItsArea) {
  // 2 → 3: centres at 0.5 × 2/3, 1.5 × 2/3 = 1.0 (a boundary: the right pixel), 2.5 × 2/3.
  PixelBlock two{2, 1, 1, {10, 20}};
  EXPECT_EQ(resize_nearest(two, 3, 1).data, (std::vector<std::uint8_t>{10, 20, 20}));
  // A flat block stays flat; a 4 → 1 reduction weighs the middle pixels most.
  PixelBlock flat{5, 3, 1, std::vector<std::uint8_t>(15, 77)};
  EXPECT_EQ(resize_triangle(flat, 2, 1).data, (std::vector<std::uint8_t>{77, 77}));
  PixelBlock four{4, 1, 1, {0, 100, 100, 0}};
  // centre 2, radius 4: weights 0.625, 0.875, 0.875, 0.625 (of 3): 175 / 3 = 58.3.
  EXPECT_EQ(resize_triangle(four, 1, 1).data, (std::vector<std::uint8_t>{58}));
}

// The reduction that text recognition and face detection read keeps only a few
// rows of its float intermediate, not a whole picture of floats (four times the
// reduced picture's bytes).
TEST(Blur, TriangleReductionKeepsOnlyAFewIntermediateRows) {
  const std::uint32_t w = 4000, h = 3000, dw = 3333, dh = 2500;
  std::vector<std::uint8_t> source(std::size_t{w} * h);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>((i * 7 + i / w) & 0xFF);
  const double result_mib = double(dw) * dh / (1 << 20);
  const auto growth = peak_growth_mib([&] {
    const PixelBlock out = resize_triangle_from(
        w, h, 1, [&](std::uint32_t y) { return source.data() + std::size_t{y} * w; }, dw, dh);
    if (out.data.size() != std::size_t{dw} * dh) std::abort();
  });
  ASSERT_TRUE(growth);
  EXPECT_LT(*growth, result_mib + 8) << "MiB, for a result of " << result_mib << " MiB";

  // Reading a few rows at a time gives what the whole intermediate gave: an
  // enlargement, a small and a large reduction of a picture with detail in every row.
  const std::uint32_t sw = 37, sh = 29;
  PixelBlock small{sw, sh, 3, std::vector<std::uint8_t>(std::size_t{sw} * sh * 3)};
  for (std::size_t i = 0; i < small.data.size(); ++i) small.data[i] = static_cast<std::uint8_t>((i * 31) % 251);
  for (const auto& [tw, th] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{50, 61}, {30, 20}, {5, 3}}) {
    SCOPED_TRACE(::testing::Message() << tw << " x " << th);
    const PixelBlock whole = resize_triangle(small, tw, th);
    // Each source row is read once, and the result is that of the in-memory block.
    std::vector<int> reads(sh, 0);
    const PixelBlock streamed = resize_triangle_from(
        sw, sh, 3,
        [&](std::uint32_t y) {
          ++reads[y];
          return small.at(0, y);
        },
        tw, th);
    EXPECT_EQ(streamed.data, whole.data);
    for (std::uint32_t y = 0; y < sh; ++y) EXPECT_LE(reads[y], 1) << "row " << y << " read again";
  }
}

TEST(Blur, FastBlurStaysWithinOneOfTheDirectKernel) {
  struct Case {
    std::uint32_t pw, ph;
    PixelBox box;
    unsigned channels;
  };
  const Case cases[] = {
      {40, 30, {0, 0, 40, 30}, 4},     {40, 30, {3, 5, 20, 12}, 3},     {61, 47, {1, 2, 60, 47}, 4},
      {130, 90, {7, 9, 126, 77}, 3},   {130, 90, {0, 0, 1, 1}, 4},      {130, 90, {10, 10, 11, 80}, 4},
      {250, 40, {0, 0, 250, 40}, 3},   {33, 200, {2, 0, 31, 199}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.box.w() << " x " << c.box.h() << " ch " << c.channels);
    auto rgba = fixtures::pattern_rgba(c.pw, c.ph);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = static_cast<std::uint8_t>((i * 13) & 0xFF);
    Raster fast = picture_from(c.pw, c.ph, rgba, c.channels);
    const Raster before = picture_from(c.pw, c.ph, rgba, c.channels);
    const PixelBlock direct = pixelate_and_blur_direct(before, c.box);
    pixelate_and_blur(fast, c.box);
    int worst = 0;
    for (std::uint32_t y = 0; y < c.ph; ++y)
      for (std::uint32_t x = 0; x < c.pw; ++x)
        for (unsigned k = 0; k < c.channels; ++k) {
          const std::size_t i = (std::size_t{y} * c.pw + x) * c.channels + k;
          const bool inside = x >= c.box.x0 && x < c.box.x1 && y >= c.box.y0 && y < c.box.y1;
          if (!inside) {
            ASSERT_EQ(fast.data()[i], before.data()[i]) << "outside the box at " << x << "," << y;
            continue;
          }
          const int want = direct.at(x - c.box.x0, y - c.box.y0)[k];
          worst = std::max(worst, std::abs(int(fast.data()[i]) - want));
        }
    EXPECT_LE(worst, 1);
  }
}

TEST(Blur, LargeAreaIsBlurredWithoutTheDirectCost) {
  // A 2400-pixel box: sigma 240 and 1593 taps; the direct kernel would need
  // billions of operations. A flat picture stays flat; an edge is softened.
  auto r = *Raster::create(2400, 60, PixelLayout::Rgb);
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 0; x < 2400; ++x) r.row(y)[x * 3] = x < 1200 ? 0 : 240;
  pixelate_and_blur(r, {0, 0, 2400, 60});
  EXPECT_EQ(r.row(30)[1 * 3 + 1], 0);
  EXPECT_LT(r.row(30)[0], 20);
  EXPECT_GT(r.row(30)[2399 * 3], 220);
  const int mid = r.row(30)[1200 * 3];
  EXPECT_GT(mid, 60);
  EXPECT_LT(mid, 180);
}

}  // namespace
}  // namespace lomarin::picture
