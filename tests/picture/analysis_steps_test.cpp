// How the analysis runs its pixel steps and what it holds while it does: the QR,
// text and face steps at once, two analyses side by side, and the grey picture
// made in the decoded picture's own memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "bounded_run.hpp"
#include "fixture_images.hpp"
#include "fixtures.hpp"
#include "peak_memory.hpp"
#include "picture/analyze.hpp"
#include "picture/raster.hpp"
#include "support/temp_home.hpp"

namespace lomarin::picture {
namespace {

using namespace std::chrono_literals;

long count_kind(const AnalysisResult& r, const std::string& kind) {
  return std::count_if(r.findings.begin(), r.findings.end(), [&](const Finding& f) { return f.kind == kind; });
}

// Each step's process waits, before it runs the real recogniser, until the
// processes of the other two steps have started too; one that waits alone gives
// up and ends before its first record, so its step reads as not run. Steps run
// one after the other could never meet.
TEST(AnalysisSteps, TheThreePixelStepsRunAtOnce) {
  ASSERT_NE(picture_engines(), nullptr);
  lomarin::testing::TempDir dir;
  const auto program = dir.path() / kEnginesProgram;
  const std::string marks = dir.path().string();
  std::ofstream(program) << "#!/bin/sh\n"
                         << "touch '" << marks << "/started-'\"$1\"\n"
                         << "i=0\n"
                         << "until [ -e '" << marks << "/started-qr' ] && [ -e '" << marks << "/started-text' ] && "
                         << "[ -e '" << marks << "/started-faces' ]; do\n"
                         << "  i=$((i + 1)); [ $i -gt 400 ] && exit 1\n"
                         << "  sleep 0.05\n"
                         << "done\n"
                         << "exec '" << picture_engines()->program.string() << "' \"$@\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const PictureEngines meeting{program};

  const auto r = analyze_picture(testing::fixture("qr-two.png").string(), &meeting, testing::kAmpleTimes);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->qr_scanned);
  EXPECT_TRUE(r->text_scanned);
  EXPECT_TRUE(r->faces_scanned);
  EXPECT_EQ(count_kind(*r, "qr"), 2);
  // The findings keep the pipeline's order whichever step ends first.
  for (std::size_t i = 0; i < r->findings.size(); ++i) EXPECT_EQ(r->findings[i].id, "f" + std::to_string(i));
}

// Two analyses at once each run their three steps and both finish with all
// their findings.
TEST(AnalysisSteps, TwoAnalysesAtOnceBothFinish) {
  ASSERT_NE(picture_engines(), nullptr);
  const std::string qr = testing::fixture("qr-two.png").string();
  const std::string face = testing::fixture("face.jpg").string();
  auto first = std::async(std::launch::async, [&] { return analyze_picture(qr, picture_engines(), testing::kAmpleTimes); });
  auto second = analyze_picture(face, picture_engines(), testing::kAmpleTimes);
  auto one = first.get();
  ASSERT_TRUE(one.ok());
  ASSERT_TRUE(second.ok());
  for (const AnalysisResult* r : {&*one, &*second}) {
    EXPECT_TRUE(r->qr_scanned);
    EXPECT_TRUE(r->text_scanned);
    EXPECT_TRUE(r->faces_scanned);
  }
  EXPECT_EQ(count_kind(*one, "qr"), 2);
  EXPECT_GE(count_kind(*second, "face"), 1);
}

// The grey picture is made in the decoded picture's own buffer, which then
// shrinks: the analysis never holds the picture and a grey copy together, so the
// largest picture (432 MB of RGB, 144 MB of grey) stays inside the 512 MiB budget.
// Here a 6000 x 2000 RGB photo: 34 MiB decoded, 11 MiB of grey that must not come
// on top of it.
TEST(AnalysisSteps, TheGreyPictureTakesNoMemoryBesideTheDecodedOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator moves every buffer it resizes";
#else
  const std::uint32_t w = 6000, h = 2000;
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = rgb.data() + (std::size_t(y) * w + x) * 3;
      p[0] = static_cast<std::uint8_t>(x / 24), p[1] = static_cast<std::uint8_t>(y / 8), p[2] = static_cast<std::uint8_t>((x + y) / 32);
    }
  }
  lomarin::testing::TempDir dir;
  const auto path = dir.path() / "wide.jpg";
  fixtures::write(path, fixtures::jpeg(w, h, 3, rgb, false, 75));
  rgb = {};
  const double decoded_mib = double(w) * h * 3 / (1 << 20), grey_mib = double(w) * h / (1 << 20);
  const double file_mib = double(std::filesystem::file_size(path)) / (1 << 20);

  // The conversion alone: the grey pixels in the same memory.
  const auto converted = peak_growth_mib([&] {
    auto picture = Raster::create(w, h, PixelLayout::Rgb, 8);
    if (!picture) std::abort();
    for (std::uint32_t y = 0; y < h; ++y) std::fill_n(picture->row(y), picture->row_bytes(), std::uint8_t(y));
    auto grey = to_gray8_luma_in_place(std::move(*picture));
    if (!grey || grey->layout() != PixelLayout::Gray || grey->row(h - 1)[w - 1] != std::uint8_t(h - 1)) std::abort();
  });
  ASSERT_TRUE(converted);
  EXPECT_LT(*converted, decoded_mib + 2) << "MiB, for a picture of " << decoded_mib << " MiB";

  // The whole analysis (without recognisers): the file, the picture and the preview.
  const std::string file = path.string();
  const auto analysed = peak_growth_mib([&] {
    if (!analyze_picture(file, nullptr, testing::kAmpleTimes).ok()) std::abort();
  });
  ASSERT_TRUE(analysed);
  EXPECT_LT(*analysed, decoded_mib + file_mib + grey_mib * 3 / 4)
      << " MiB, for a picture of " << decoded_mib << " MiB decoded from a file of " << file_mib << " MiB";
#endif
}

// The grey picture made in place is the one made as a copy, for every layout
// and depth the decoders give.
TEST(AnalysisSteps, TheGreyPictureMadeInPlaceIsTheCopysPixels) {
  const std::uint32_t w = 37, h = 11;
  for (PixelLayout layout : {PixelLayout::Gray, PixelLayout::GrayAlpha, PixelLayout::Rgb, PixelLayout::Rgba}) {
    for (unsigned bits : {8u, 16u}) {
      SCOPED_TRACE(::testing::Message() << channel_count(layout) << " channels, " << bits << " bits");
      auto picture = Raster::create(w, h, layout, bits);
      ASSERT_TRUE(picture);
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::size_t i = 0; i < picture->row_bytes(); ++i) picture->row(y)[i] = static_cast<std::uint8_t>(y * 31 + i * 13);
      const auto copy = to_gray8_luma(*picture);
      const auto in_place = to_gray8_luma_in_place(std::move(*picture));
      ASSERT_TRUE(copy);
      ASSERT_TRUE(in_place);
      ASSERT_EQ(in_place->width(), w);
      ASSERT_EQ(in_place->height(), h);
      ASSERT_EQ(in_place->layout(), PixelLayout::Gray);
      ASSERT_EQ(in_place->bits(), 8u);
      EXPECT_TRUE(std::equal(copy->data(), copy->data() + copy->size_bytes(), in_place->data()));
    }
  }
}

}  // namespace
}  // namespace lomarin::picture
