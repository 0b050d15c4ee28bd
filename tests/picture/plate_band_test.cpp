#include "picture/plate_band.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixture_images.hpp"

namespace lomarin::picture {
namespace {

using testing::GrayImage;

void fill(GrayImage& img, int x0, int y0, int x1, int y1, std::uint8_t v) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) img.pixels[std::size_t(y) * img.width + std::size_t(x)] = v;
}

// A white plate (x 20..380, y 30..110, 80 rows) with a black border, on a dark
// grey car; letters' stems 60 rows tall from x 80. The word's box takes in the
// border and rows of the car below the plate, as the recogniser's boxes do.
struct Case {
  const char* what;
  int band_right;  // the band from x 24 to this column (none where 24)
  int light;       // the band's light letter's level (0: none)
  int stem_from;   // where the letters' first stem begins
  int bar_rows;    // rows of a bar at the top of the first letter, right of its stem (a "B", an "E")
  std::optional<int> after;
};

TEST(PlateBand, IsFoundAtTheWordsLeftEdgeOnlyWhereItIsWideAndFollowedByAGap) {
  const std::vector<Case> cases = {
      {"band with a light letter, then a gap", 60, 240, 80, 0, 60},
      {"band without a letter", 60, 0, 80, 25, 60},
      {"no band: the word begins with a letter's stem", 24, 0, 80, 25, std::nullopt},
      {"a narrow dark block, as wide as a stem", 32, 0, 80, 0, std::nullopt},
      {"band running into the first letter, no gap", 60, 0, 60, 25, std::nullopt},
  };
  for (const Case& c : cases) {
    GrayImage img{400, 160, std::vector<std::uint8_t>(400 * 160, 110)};  // the car, mid grey
    fill(img, 16, 26, 384, 114, 10);                                       // the plate's border
    fill(img, 20, 30, 380, 110, 245);                                      // its white ground
    if (c.band_right > 24) fill(img, 24, 30, c.band_right, 110, 40);       // the blue band
    if (c.light) fill(img, 34, 85, 46, 100, static_cast<std::uint8_t>(c.light));  // its country letter
    for (int x = c.stem_from; x < 360; x += 30) fill(img, x, 40, x + 10, 100, 15);  // letters' stems
    fill(img, c.stem_from + 10, 40, c.stem_from + 25, 40 + c.bar_rows, 15);
    const std::optional<PlateBand> band = find_plate_band(img.view(), 22, 24, 300, 140);
    ASSERT_EQ(band.has_value(), c.after.has_value()) << c.what;
    if (!band) continue;
    EXPECT_EQ(band->after, *c.after) << c.what;
    // The plate's rows: its ground, not the border or the car the box takes in.
    EXPECT_EQ(band->top, 30) << c.what;
    EXPECT_EQ(band->bottom, 110) << c.what;
    EXPECT_GE(band->light, 240) << c.what;
  }
}

// A box too small to measure, or one without contrast, holds no band.
TEST(PlateBand, NoneInABoxTooSmallOrWithoutContrast) {
  GrayImage img{100, 60, std::vector<std::uint8_t>(100 * 60, 240)};
  fill(img, 10, 10, 40, 50, 20);
  EXPECT_FALSE(find_plate_band(img.view(), 10, 10, 16, 50));  // 6 columns
  EXPECT_FALSE(find_plate_band(img.view(), 45, 10, 95, 50));  // all light
  EXPECT_FALSE(find_plate_band(img.view(), -20, -5, 0, 0));   // outside the picture
}

}  // namespace
}  // namespace lomarin::picture
