#include "picture/local_contrast.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_images.hpp"

namespace lomarin::picture {
namespace {

using testing::GrayImage;

GrayImage flat(std::uint32_t w, std::uint32_t h, std::uint8_t level) {
  return {w, h, std::vector<std::uint8_t>(std::size_t(w) * h, level)};
}

void fill(GrayImage& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t v) {
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) img.pixels[std::size_t(y) * img.width + x] = v;
}

std::uint8_t at(const PixelBlock& b, std::uint32_t x, std::uint32_t y) { return b.data[std::size_t(y) * b.w + x]; }

// Strokes two pixels wide, eight apart, across the middle of a bubble
// (x 40..200, y 30..90) on a page: like a line of text in a chat bubble.
struct Strokes {
  const char* what;
  std::uint8_t page, bubble, stroke;
};

class StrokesOnGround : public ::testing::TestWithParam<Strokes> {};

// Whatever their polarity and the page around them, the strokes come out dark
// and the bubble between them white.
TEST_P(StrokesOnGround, StrokesComeOutDarkOnWhite) {
  const Strokes s = GetParam();
  GrayImage img = flat(240, 120, s.page);
  fill(img, 40, 30, 200, 90, s.bubble);
  for (std::uint32_t x = 60; x < 180; x += 10) fill(img, x, 50, x + 2, 70, s.stroke);
  const PixelBlock out = normalise_local_contrast(img.view());
  ASSERT_EQ(out.w, 240u);
  ASSERT_EQ(out.h, 120u);
  ASSERT_EQ(out.channels, 1u);
  for (std::uint32_t x = 60; x < 180; x += 10) {
    EXPECT_LT(at(out, x, 60), 64) << s.what << ": stroke at x " << x;
    EXPECT_GT(at(out, x + 6, 60), 200) << s.what << ": gap after x " << x;
  }
  EXPECT_GT(at(out, 10, 10), 200) << s.what << ": page";
  EXPECT_GT(at(out, 120, 40), 200) << s.what << ": bubble above the strokes";
}

INSTANTIATE_TEST_SUITE_P(Polarities, StrokesOnGround,
                         ::testing::Values(Strokes{"dark text in a light bubble on white", 255, 235, 20},
                                           Strokes{"light text in a dark bubble on black", 0, 38, 230},
                                           Strokes{"light text on black", 0, 0, 230},
                                           // the page darker than the bubble and the text lighter: the
                                           // text is the fewer of the two, the page is ground too
                                           Strokes{"white text in a bright-blue bubble on dark grey", 28, 109, 255},
                                           Strokes{"dark text on a white sign in a dark car", 50, 250, 10},
                                           Strokes{"dim grey text on mid grey", 150, 150, 100}),
                         [](const auto& case_info) { return "case" + std::to_string(case_info.index); });

// Bold light text filling most of a dark bubble, with a strip of the black page
// just below it: the page is darker than the bubble but wide, the text lighter
// and thin, so the text is what comes out dark.
TEST(LocalContrast, BoldLightTextBesideAStripOfPage) {
  GrayImage img = flat(240, 120, 0);
  fill(img, 0, 8, 240, 112, 38);
  for (std::uint32_t x = 20; x < 220; x += 8) fill(img, x, 56, x + 4, 104, 230);
  const PixelBlock out = normalise_local_contrast(img.view());
  for (std::uint32_t x = 20; x < 220; x += 40) {
    for (std::uint32_t y : {60u, 80u, 100u}) {
      EXPECT_LT(at(out, x + 1, y), 64) << "stroke at " << x + 1 << "," << y;
      EXPECT_GT(at(out, x + 6, y), 200) << "gap at " << x + 6 << "," << y;
    }
  }
}

// Shapes wider than a stroke (a bubble, a car's body, a dark page) are ground:
// they come out white, inside and around.
TEST(LocalContrast, WideShapesComeOutWhite) {
  for (const auto& [ground, shape] : std::vector<std::pair<std::uint8_t, std::uint8_t>>{{230, 30}, {20, 220}}) {
    GrayImage img = flat(200, 160, ground);
    fill(img, 50, 40, 150, 120, shape);
    const PixelBlock out = normalise_local_contrast(img.view());
    for (std::uint32_t y : {10u, 80u, 150u})
      for (std::uint32_t x : {10u, 100u, 190u})
        EXPECT_GT(at(out, x, y), 200) << "ground " << int(ground) << ", shape " << int(shape) << " at " << x << ","
                                      << y;
  }
}

// A plate's border and an underline are ruled lines, not letters: they come out
// white, and the letters inside the border stay dark.
TEST(LocalContrast, RuledLinesComeOutWhite) {
  GrayImage img = flat(400, 200, 40);                                             // a dark car
  fill(img, 50, 50, 350, 150, 250);                                               // a white plate
  fill(img, 50, 50, 350, 54, 5), fill(img, 50, 146, 350, 150, 5);                 // its border across
  fill(img, 50, 50, 54, 150, 5), fill(img, 346, 50, 350, 150, 5);                 // and down
  fill(img, 100, 125, 300, 127, 5);                                               // an underline
  for (std::uint32_t x = 100; x < 300; x += 20) fill(img, x, 80, x + 6, 120, 5);  // letters' stems
  const PixelBlock out = normalise_local_contrast(img.view());
  // Not dark: on the recogniser's threshold they read as paper.
  for (std::uint32_t x : {60u, 200u, 340u}) {
    EXPECT_GE(at(out, x, 52), 128) << "top border at x " << x;
    EXPECT_GE(at(out, x, 148), 128) << "bottom border at x " << x;
    EXPECT_GE(at(out, x, 126), 128) << "underline at x " << x;
  }
  EXPECT_GE(at(out, 52, 100), 128) << "left border";
  EXPECT_GE(at(out, 348, 100), 128) << "right border";
  for (std::uint32_t x = 100; x < 300; x += 20) EXPECT_LT(at(out, x + 3, 100), 64) << "stem at x " << x;
}

// Camera grain on a flat part, dark or light, is not gathered into specks.
TEST(LocalContrast, GrainStaysWhite) {
  for (std::uint8_t level : {40, 200}) {
    GrayImage img = flat(200, 160, level);
    testing::add_sensor_noise(img, 6.0, level);
    const PixelBlock out = normalise_local_contrast(img.view());
    std::size_t specks = 0;
    for (std::uint8_t v : out.data) specks += v < 128;
    EXPECT_EQ(specks, 0u) << "level " << int(level);
  }
}

TEST(LocalContrast, LargeDarkAreasFromAQuarterOfThePicture) {
  for (const auto& [dark_columns, expected] :
       std::vector<std::pair<std::uint32_t, bool>>{{0, false}, {88, false}, {104, true}, {400, true}}) {
    GrayImage img = flat(400, 100, 230);
    fill(img, 0, 0, dark_columns, 100, 20);
    EXPECT_EQ(has_large_dark_areas(img.view()), expected) << dark_columns << " of 400 columns dark";
  }
  EXPECT_FALSE(has_large_dark_areas(GrayView{}));
}

}  // namespace
}  // namespace lomarin::picture
