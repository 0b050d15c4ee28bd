// The face search's strips of the enlarged copy and the merging of what the
// searches found: a face near a strip's edge is wholly inside another strip,
// and a face seen by two strips (or by the copy and a strip) is one face.
#include "picture/face_tiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lomarin::picture {
namespace {

// dlib's rule for its frontal-face detector.
constexpr BoxOverlap kSameFace{0.33, 0.79};

TEST(FaceStrips, EveryWindowUpToTheOverlapLiesInsideOneStrip) {
  struct Case {
    std::uint32_t width, height, stride, overlap;
    std::size_t strips;
  } cases[] = {
      {2000, 1500, 384, 96, 4},  // a 12-megapixel photo's copy
      {1500, 2000, 384, 96, 5},  // the same upright
      {2000, 480, 384, 96, 1},   // no taller than one strip
      {2000, 481, 384, 96, 2},   // one row more
      {900, 1000, 100, 96, 10},  // narrow strips
      {7, 5, 1, 3, 2},
  };
  for (const Case& c : cases) {
    const std::vector<FaceTile> strips = face_strips(c.width, c.height, c.stride, c.overlap);
    EXPECT_EQ(strips.size(), c.strips) << c.height;
    for (const FaceTile& s : strips) {
      EXPECT_EQ(s.x, 0u);
      EXPECT_EQ(s.width, c.width);
      EXPECT_LE(s.height, c.stride + c.overlap);
      EXPECT_LE(s.y + s.height, c.height);
    }
    for (std::uint32_t top = 0; top + c.overlap <= c.height; ++top) {
      const bool inside = std::any_of(strips.begin(), strips.end(), [&](const FaceTile& s) {
        return s.y <= top && top + c.overlap <= s.y + s.height;
      });
      ASSERT_TRUE(inside) << "window at row " << top << " of " << c.height;
    }
  }
  EXPECT_TRUE(face_strips(0, 100, 384, 96).empty());
  EXPECT_TRUE(face_strips(100, 0, 384, 96).empty());
}

TEST(FaceStrips, BoxesOfAnEnlargedStripMapBackToTheCopy) {
  // A strip of 2000 x 480 from row 384, enlarged 2.4 times to 4800 x 1152 with
  // its corners kept: its last pixel is the strip's last.
  const FaceTile strip{0, 384, 2000, 480};
  const FaceBox b = from_enlarged({4799, 1151, 96, 48, 0.5}, strip, 4800, 1152);
  EXPECT_NEAR(b.x, 1999, 1e-9);
  EXPECT_NEAR(b.y, 384 + 479, 1e-9);
  EXPECT_NEAR(b.w, 96.0 * 1999 / 4799, 1e-9);
  EXPECT_NEAR(b.h, 48.0 * 479 / 1151, 1e-9);
  EXPECT_EQ(b.confidence, 0.5);
}

TEST(MergeFaces, AFaceSeenByTwoStripsIsOneFace) {
  // One face of about 36 pixels at (500, 450) of the copy, in the overlap of
  // two strips (rows 0-479 and 384-863), each found in the strip's enlargement.
  const FaceTile upper{0, 0, 2000, 480}, lower{0, 384, 2000, 480};
  const FaceBox in_upper = from_enlarged({1200, 1080, 86, 86, 0.4}, upper, 4800, 1152);
  const FaceBox in_lower = from_enlarged({1201, 158, 86, 86, 0.7}, lower, 4800, 1152);
  // A second face beside it, found only by the lower strip, and a large one of
  // the copy itself, found at its own scale.
  const FaceBox beside = from_enlarged({1300, 158, 86, 86, 0.2}, lower, 4800, 1152);
  const FaceBox large{1200, 300, 150, 150, 1.1};
  const std::vector<FaceBox> merged = merge_faces({in_upper, large, in_lower, beside}, kSameFace);
  ASSERT_EQ(merged.size(), 3u);
  // Strongest first; of the face seen twice, the stronger sighting stays.
  EXPECT_EQ(merged[0].confidence, 1.1);
  EXPECT_EQ(merged[1].confidence, 0.7);
  EXPECT_NEAR(merged[1].y, 384 + 158.0 * 479 / 1151, 1e-9);
  EXPECT_EQ(merged[2].confidence, 0.2);
}

TEST(MergeFaces, OverlapAsTheDetectorJudgesIt) {
  struct Case {
    const char* name;
    FaceBox other;
    bool same;
  } cases[] = {
      {"the same place", {100, 100, 40, 40, 0.1}, true},         {"shifted by a third", {113, 100, 40, 40, 0.1}, true},
      {"shifted by two thirds", {127, 100, 40, 40, 0.1}, false}, {"touching", {140, 100, 40, 40, 0.1}, false},
      {"inside, small", {110, 110, 20, 20, 0.1}, true},  // covered wholly
      {"around, large", {60, 60, 120, 120, 0.1}, true},  // covers the first wholly
      {"half inside", {120, 110, 40, 20, 0.1}, false},
  };
  for (const Case& c : cases) {
    const std::vector<FaceBox> merged = merge_faces({{100, 100, 40, 40, 0.5}, c.other}, kSameFace);
    EXPECT_EQ(merged.size(), c.same ? 1u : 2u) << c.name;
    EXPECT_EQ(merged.front().confidence, 0.5) << c.name;
  }
}

}  // namespace
}  // namespace lomarin::picture
