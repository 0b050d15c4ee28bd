#include "picture/turned_copy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fixture_images.hpp"
#include "picture/text_angle.hpp"

namespace lomarin::picture {
namespace {

using testing::GrayImage;

GrayImage page(std::uint32_t w, std::uint32_t h) { return {w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 230)}; }

void fill(GrayImage& img, int x, int y, int w, int h, std::uint8_t v) {
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) img.pixels[std::size_t(yy) * img.width + xx] = v;
}

// The box of the copy's pixels darker than `below`, as fractions of the copy.
Region dark_box(const PixelBlock& copy, std::uint8_t below) {
  std::uint32_t x0 = copy.w, y0 = copy.h, x1 = 0, y1 = 0;
  for (std::uint32_t y = 0; y < copy.h; ++y)
    for (std::uint32_t x = 0; x < copy.w; ++x)
      if (copy.data[std::size_t(y) * copy.w + x] < below)
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
  if (x1 == 0) return {};
  return {float(x0) / copy.w, float(y0) / copy.h, float(x1 - x0) / copy.w, float(y1 - y0) / copy.h};
}

TEST(TurnedCopy, CopyHoldsTheWholeTurnedPicture) {
  const struct {
    float degrees;
    Size copy;
  } cases[] = {
      {0, {640, 480}},
      {90, {480, 640}},
      {-90, {480, 640}},
      // 640 cos 10° + 480 sin 10° = 713.6, 640 sin 10° + 480 cos 10° = 583.8
      {10, {714, 584}},
      {-10, {714, 584}},
  };
  for (const auto& c : cases) {
    const Turn turn = plan_turn({640, 480}, c.degrees, 10000);
    EXPECT_EQ(turn.source, (Size{640, 480})) << c.degrees;
    EXPECT_EQ(turn.copy, c.copy) << c.degrees;
  }
}

// A 12-megapixel photo is turned as it is; a larger picture is reduced first,
// keeping its shape, so that the copy stays within its bound.
TEST(TurnedCopy, LargePictureIsReducedBeforeTurning) {
  const Turn photo = plan_turn({4000, 3000}, 20, 10000);
  EXPECT_EQ(photo.source, (Size{4000, 3000}));
  const Turn big = plan_turn({12000, 9000}, 15, 10000);
  EXPECT_LE(std::uint64_t(big.copy.width) * big.copy.height, kTurnedCopyMaxPixels);
  EXPECT_GT(std::uint64_t(big.copy.width) * big.copy.height, kTurnedCopyMaxPixels * 95 / 100);
  EXPECT_NEAR(double(big.source.width) / big.source.height, 4.0 / 3.0, 0.002);
  // A panorama turned a little stays within the recogniser's largest side.
  const Turn panorama = plan_turn({12000, 1200}, 3, 10000);
  EXPECT_LE(panorama.copy.width, 10000u);
  EXPECT_GT(panorama.copy.width, 9900u);
  const Turn reduced = plan_turn({1000, 500}, 30, 10000, 200'000);
  const PixelBlock copy = turned_copy(page(1000, 500).view(), reduced);
  EXPECT_EQ(copy.w, reduced.copy.width);
  EXPECT_EQ(copy.h, reduced.copy.height);
  EXPECT_LE(std::uint64_t(copy.w) * copy.h, 200'000u);
}

// A mark placed off the centre turns with the picture, clockwise for positive
// angles, and a box around it on the copy maps back onto the mark: the turn and
// the way back agree on direction and centre, whether or not the picture was
// reduced first.
TEST(TurnedCopy, BoxOnTheCopyMapsBackOntoThePicture) {
  for (const float degrees : {-15.0f, -10.0f, -3.0f, 0.0f, 7.0f, 15.0f, 90.0f}) {
    for (const std::uint64_t max_pixels : {kTurnedCopyMaxPixels, std::uint64_t(150'000)}) {
      GrayImage img = page(640, 480);
      fill(img, 500, 60, 24, 16, 20);  // upper right
      const Turn turn = plan_turn({img.width, img.height}, degrees, 10000, max_pixels);
      const PixelBlock copy = turned_copy(img.view(), turn);
      const Region on_copy = dark_box(copy, 125);
      ASSERT_GT(on_copy.w, 0) << degrees;
      // Where the mark's centre should go: turned about the picture's centre.
      const double a = degrees * std::numbers::pi / 180, dx = 512 - 320, dy = 68 - 240;
      const double scale = double(turn.source.width) / img.width;
      const double ex = (dx * std::cos(a) - dy * std::sin(a)) * scale + turn.copy.width / 2.0;
      const double ey = (dx * std::sin(a) + dy * std::cos(a)) * scale + turn.copy.height / 2.0;
      EXPECT_NEAR((on_copy.x + on_copy.w / 2) * turn.copy.width, ex, 2.0) << degrees << " " << max_pixels;
      EXPECT_NEAR((on_copy.y + on_copy.h / 2) * turn.copy.height, ey, 2.0) << degrees << " " << max_pixels;

      const Region back = box_on_picture(turn, on_copy);
      EXPECT_NEAR((back.x + back.w / 2) * img.width, 512, 2.5) << degrees << " " << max_pixels;
      EXPECT_NEAR((back.y + back.h / 2) * img.height, 68, 2.5) << degrees << " " << max_pixels;
      // The turned box's bounding box: no smaller than the mark, and not much
      // larger than the mark's own turned bounding box.
      const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
      EXPECT_GE(back.w * img.width, 24 - 1.5) << degrees;
      EXPECT_LE(back.w * img.width, (24 * c + 16 * s) * c + (24 * s + 16 * c) * s + 6) << degrees;
    }
  }
}

// A box reaching past the picture's corner on the copy is cut to the picture.
TEST(TurnedCopy, BoxesAreCutToThePicture) {
  const Turn turn = plan_turn({640, 480}, 12, 10000);
  const Region back = box_on_picture(turn, {0, 0, 1, 1});
  EXPECT_EQ(back, (Region{0, 0, 1, 1}));
  const Region corner = box_on_picture(turn, {0, 0, 0.1f, 0.1f});
  EXPECT_GE(corner.x, 0);
  EXPECT_GE(corner.y, 0);
}

// Lines that fall 11 degrees come out straight in the copy turned by the
// estimate's turn, and the copy's empty corners take the page's grey rather
// than dark wedges that would read as marks.
TEST(TurnedCopy, EstimatedTurnStraightensTheLines) {
  GrayImage img = page(900, 700);
  for (int line = 0; line < 10; ++line) {
    const double a = 11 * std::numbers::pi / 180;
    for (int m = 0; m < 40; ++m) {
      const double cx = 150 + m * 12 * std::cos(a), cy = 100 + 45 * line + m * 12 * std::sin(a);
      if (m % 7 == 6 || cy + 6 >= 700) continue;  // a gap between words
      fill(img, int(cx) - 3, int(cy) - 5, 7, 11, 30);
    }
  }
  const std::vector<float> turns = straightening_turns(img.view());
  ASSERT_EQ(turns.size(), 1u);
  const PixelBlock copy = turned_copy(img.view(), plan_turn({img.width, img.height}, turns[0], 10000));
  const GrayView view{copy.w, copy.h, copy.data.data(), copy.w};
  EXPECT_TRUE(straightening_turns(view).empty());
  EXPECT_EQ(copy.data.front(), 230);
  EXPECT_EQ(copy.data.back(), 230);
}

}  // namespace
}  // namespace lomarin::picture
