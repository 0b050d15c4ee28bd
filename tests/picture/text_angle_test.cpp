#include "picture/text_angle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "fixture_images.hpp"

namespace lomarin::picture {
namespace {

using testing::GrayImage;

constexpr std::uint8_t kPage = 235, kInk = 30;

GrayImage page(std::uint32_t w, std::uint32_t h, std::uint8_t grey = kPage) {
  return {w, h, std::vector<std::uint8_t>(std::size_t(w) * h, grey)};
}

// A line of character-sized marks (7 x 11 pixels, in words of 2 to 7 marks)
// starting at (x, y) and falling `degrees` to the right (clockwise on the
// screen), each mark turned with the line. Pixels outside the picture are left
// out.
void draw_line(GrayImage& img, double x, double y, double degrees, std::uint8_t ink = kInk, int words = 8) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  const int lengths[] = {4, 6, 3, 5, 7, 2, 4, 5};
  double along = 0;
  for (int word = 0; word < words; ++word) {
    for (int m = 0; m < lengths[word % 8]; ++m, along += 11) {
      const double cx = x + along * c, cy = y + along * s;
      for (int py = int(cy) - 9; py <= int(cy) + 9; ++py)
        for (int px = int(cx) - 9; px <= int(cx) + 9; ++px) {
          if (px < 0 || py < 0 || px >= int(img.width) || py >= int(img.height)) continue;
          const double dx = px + 0.5 - cx, dy = py + 0.5 - cy;
          const double u = dx * c + dy * s, v = -dx * s + dy * c;
          if (std::fabs(u) <= 3.5 && std::fabs(v) <= 5.5) img.pixels[std::size_t(py) * img.width + px] = ink;
        }
    }
    along += 16;
  }
}

// A page of ten lines all falling `degrees`.
GrayImage turned_page(double degrees, std::uint8_t ground = kPage, std::uint8_t ink = kInk) {
  GrayImage img = page(900, 700, ground);
  for (int line = 0; line < 10; ++line) draw_line(img, 150, 110 + 45 * line, degrees, ink, 6);
  return img;
}

LineAngle whole_angle(const GrayImage& img) {
  const MarkCentres c = mark_centres(img.view());
  return line_angle(c, 0, 0, float(c.width), float(c.height));
}

// The angle is found to a few tenths of a degree, either way and up to the edge
// of the range, for dark text on a light page and light text on a dark one; the
// turn that straightens it is its negative, from 2 degrees on.
TEST(TextAngle, LinesAreFoundAtTheirAngle) {
  for (const double degrees : {-19.0, -15.0, -10.0, -6.0, -3.0, -1.0, 0.0, 1.0, 2.5, 6.0, 10.0, 15.0, 19.0}) {
    for (const bool dark_mode : {false, true}) {
      const GrayImage img = dark_mode ? turned_page(degrees, 20, 220) : turned_page(degrees);
      const LineAngle found = whole_angle(img);
      EXPECT_NEAR(found.degrees, degrees, 0.3) << (dark_mode ? "light on dark, " : "") << degrees;
      EXPECT_GT(found.clarity, 2.5f) << degrees;
      const Straightening plan = plan_straightening(img.view());
      const std::vector<float>& turns = plan.turns;
      EXPECT_EQ(straightening_turns(img.view()), turns) << degrees;
      if (std::fabs(degrees) < kLeastTurn) {
        EXPECT_TRUE(turns.empty()) << degrees;
        EXPECT_FALSE(plan.whole_picture) << degrees;
      } else {
        ASSERT_EQ(turns.size(), 1u) << degrees;
        EXPECT_NEAR(turns[0], -degrees, 0.3) << degrees;
        EXPECT_TRUE(plan.whole_picture) << degrees;  // every line is turned
      }
    }
  }
}

// A large photo is estimated on its reduced copy, in the picture's own angles.
TEST(TextAngle, LargePictureIsEstimatedOnAReducedCopy) {
  const GrayImage small = turned_page(-8);
  GrayImage big = page(small.width * 3, small.height * 3);
  for (std::uint32_t y = 0; y < big.height; ++y)
    for (std::uint32_t x = 0; x < big.width; ++x) big.pixels[std::size_t(y) * big.width + x] = small.row(y / 3)[x / 3];
  const MarkCentres c = mark_centres(big.view());
  EXPECT_LE(std::max(c.width, c.height), 1024u);
  const std::vector<float> turns = straightening_turns(big.view());
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_NEAR(turns[0], 8.0, 0.3);
}

// A page seen in perspective: its upper lines rise, its lower lines fall. Each
// group gets a turned reading of its own; the straight middle needs none.
TEST(TextAngle, PageInPerspectiveGetsATurnForEachSlant) {
  GrayImage img = page(900, 720);
  for (int line = 0; line < 3; ++line) draw_line(img, 150, 150 + 40 * line, -9, kInk, 6);
  for (int line = 0; line < 4; ++line) draw_line(img, 150, 270 + 40 * line, 0, kInk, 6);
  for (int line = 0; line < 3; ++line) draw_line(img, 150, 500 + 40 * line, 9, kInk, 6);
  const Straightening plan = plan_straightening(img.view());
  EXPECT_FALSE(plan.whole_picture);  // the turns are the thirds', not the whole page's
  std::vector<float> turns = plan.turns;
  std::sort(turns.begin(), turns.end());
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_NEAR(turns[0], -9.0, 0.5);
  EXPECT_NEAR(turns[1], 9.0, 0.5);
}

// Pictures without lines of text ask for no turned reading: nothing is read
// twice, and nothing new is read into them.
TEST(TextAngle, PicturesWithoutTextAskForNoTurn) {
  GrayImage noise = page(1200, 900, 128);
  testing::add_sensor_noise(noise, 14, 3);
  GrayImage gradient = page(1200, 900);
  for (std::uint32_t y = 0; y < gradient.height; ++y)
    for (std::uint32_t x = 0; x < gradient.width; ++x)
      gradient.pixels[std::size_t(y) * gradient.width + x] = std::uint8_t(40 + (x + y) * 180 / 2100);
  // Broad stripes at 10 degrees, as on a shirt or a fence.
  GrayImage stripes = page(1200, 900);
  for (std::uint32_t y = 0; y < stripes.height; ++y)
    for (std::uint32_t x = 0; x < stripes.width; ++x)
      if (int(std::lround(y - 0.176 * x)) % 80 < 30) stripes.pixels[std::size_t(y) * stripes.width + x] = 40;
  const struct {
    const char* name;
    GrayImage img;
  } cases[] = {
      {"blank", page(640, 480)},
      {"sensor noise", noise},
      {"scattered dots", testing::random_dots(1200, 900, 2, 5)},
      {"gradient", gradient},
      {"stripes", stripes},
      {"portrait", testing::load_gray(testing::fixture("face.jpg"))},
      {"one pixel", page(1, 1)},
      {"empty", GrayImage{}},
  };
  for (const auto& c : cases) EXPECT_TRUE(straightening_turns(c.img.view()).empty()) << c.name;
}

}  // namespace
}  // namespace lomarin::picture
