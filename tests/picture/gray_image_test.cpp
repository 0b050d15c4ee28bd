#include "picture/gray_image.hpp"

#include <gtest/gtest.h>

namespace lomarin::picture {
namespace {

TEST(FitWithin, KeepsTheAspectRatioAndAtLeastOnePixel) {
  EXPECT_EQ(fit_within({4000, 1000}, 2000), (Size{2000, 500}));
  EXPECT_EQ(fit_within({1000, 4000}, 2000), (Size{500, 2000}));
  EXPECT_EQ(fit_within({1, 3000}, 2000), (Size{1, 2000}));
  EXPECT_EQ(fit_within({3000, 3}, 2000), (Size{2000, 2}));
  EXPECT_EQ(fit_within({2000, 1999}, 2000), (Size{2000, 1999}));
  EXPECT_EQ(fit_within({12000, 9000}, 2000), (Size{2000, 1500}));
}

GrayImage pattern(std::uint32_t w, std::uint32_t h, std::uint8_t (*f)(std::uint32_t, std::uint32_t)) {
  GrayImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) img.pixels[std::size_t(y) * w + x] = f(x, y);
  return img;
}

TEST(ResizeTriangle, AveragesEverySourcePixelWhenReducing) {
  // A one-pixel checkerboard reduced eight times becomes an even grey: a filter
  // that did not widen would pick up a pattern of single pixels instead.
  const GrayImage board = pattern(800, 400, [](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
    return ((x + y) & 1) ? 255 : 0;
  });
  const GrayImage small = resize_triangle(board.view(), {100, 50});
  ASSERT_EQ(small.width, 100u);
  ASSERT_EQ(small.height, 50u);
  for (std::uint32_t y = 2; y < 48; ++y)
    for (std::uint32_t x = 2; x < 98; ++x) EXPECT_NEAR(small.row(y)[x], 128, 3) << x << "," << y;
}

TEST(ResizeTriangle, KeepsFlatAreasAndEdgesInPlace) {
  const GrayImage half = pattern(400, 100, [](std::uint32_t x, std::uint32_t) -> std::uint8_t { return x < 200 ? 0 : 255; });
  const GrayImage small = resize_triangle(half.view(), {100, 25});
  EXPECT_EQ(small.row(10)[10], 0);
  EXPECT_EQ(small.row(10)[90], 255);
  EXPECT_LT(small.row(10)[48], 40);
  EXPECT_GT(small.row(10)[51], 215);
}

}  // namespace
}  // namespace lomarin::picture
