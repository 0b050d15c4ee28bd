/*
 * Checks that fit_within scales a size down so its longer side meets the bound, keeping the aspect
 * ratio and at least one pixel; 3000 × 3 at 2000 gives 2000 × 2.
 */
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

}  // namespace
}  // namespace lomarin::picture
