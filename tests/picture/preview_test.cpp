/*
 * Checks the preview path. preview_size scales the longer side to 1600 pixels, and make_preview
 * returns a base64 JPEG data URL of the resampled picture. resample_area_rgb8 averages source
 * pixels by the area each one covers. The data URL test decodes the JPEG back to check its size
 * and colours.
 */
#include "picture/preview.hpp"

#include <gtest/gtest.h>

#include "picture/decode.hpp"
#include "picture/jpeg_inspect.hpp"
#include "picture/resample.hpp"

namespace lomarin::picture {
namespace {


// Smaller pictures are enlarged as well as larger ones reduced, and the shorter side is rounded: 3
// x 2 gives 1600 x 1067 (1066.7 rounded), and 12000 x 7 gives 1600 x 1 from 0.93.
TEST(Preview, LongerSideBecomes1600) {
  struct Case {
    std::uint32_t w, h, pw, ph;
  };
  for (const Case& c : {Case{400, 300, 1600, 1200}, Case{4000, 3000, 1600, 1200}, Case{1, 3000, 1, 1600},
                        Case{3000, 1, 1600, 1}, Case{1, 1, 1600, 1600}, Case{1600, 900, 1600, 900},
                        Case{12000, 7, 1600, 1}, Case{3, 2, 1600, 1067}}) {
    EXPECT_EQ(preview_size(c.w, c.h), std::make_pair(c.pw, c.ph)) << c.w << " x " << c.h;
  }
}

TEST(Preview, IsAJpegDataUrlOfTheResampledPictureWithoutAlpha) {
  // Left half red, right half transparent blue (alpha is dropped, not blended).
  auto r = *Raster::create(40, 30, PixelLayout::Rgba);
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      std::uint8_t* p = r.row(y) + x * 4;
      if (x < 20) {
        p[0] = 220, p[1] = 20, p[2] = 20, p[3] = 255;
      } else {
        p[0] = 20, p[1] = 20, p[2] = 220, p[3] = 0;
      }
    }
  auto url = make_preview(r);
  ASSERT_TRUE(url);
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(url->compare(0, prefix.size(), prefix), 0);
  const std::string jpeg = inspect::unbase64(url->substr(prefix.size()));
  EXPECT_EQ(inspect::jpeg_structure_problem(jpeg, 75), "");
  auto decoded = decode_jpeg({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()}, {});
  ASSERT_TRUE(decoded.raster);
  ASSERT_EQ(decoded.raster->width(), 1600u);
  ASSERT_EQ(decoded.raster->height(), 1200u);
  // The decoded picture has 3 bytes a pixel. Column 400 lies in the red left half and column 1200
  // in the blue right half of the 1600-wide result, both well away from the seam at 800.
  const std::uint8_t* left = decoded.raster->row(600) + 400 * 3;
  const std::uint8_t* right = decoded.raster->row(600) + 1200 * 3;
  EXPECT_NEAR(left[0], 220, 3);
  EXPECT_NEAR(left[2], 20, 3);
  EXPECT_NEAR(right[2], 220, 3);
  EXPECT_NEAR(right[0], 20, 3);
}

TEST(Preview, AreaAveragingReducesByCoverage) {
  // 3 → 2 columns: the middle source pixel is shared half and half.
  auto r = *Raster::create(3, 1, PixelLayout::Gray);
  r.data()[0] = 0, r.data()[1] = 90, r.data()[2] = 180;
  auto out = resample_area_rgb8(r, 2, 1);
  ASSERT_TRUE(out);
  // The output has 3 bytes a pixel, so index 3 is the second pixel's first channel.
  EXPECT_EQ(out->data()[0], 30);  // (0 × 1 + 90 × 0.5) / 1.5
  EXPECT_EQ(out->data()[3], 150);  // (90 × 0.5 + 180 × 1) / 1.5
  // A 16-bit gray picture and enlarging work the same way.
  auto deep = *Raster::create(1, 1, PixelLayout::Gray, 16);
  // 0xFFFF, the largest 16-bit value, must come out as 255 in every channel of every enlarged
  // pixel.
  deep.data()[0] = 0xFF, deep.data()[1] = 0xFF;
  auto big = resample_area_rgb8(deep, 5, 4);
  ASSERT_TRUE(big);
  for (std::size_t i = 0; i < big->size_bytes(); ++i) ASSERT_EQ(big->data()[i], 255);
}

}  // namespace
}  // namespace lomarin::picture
