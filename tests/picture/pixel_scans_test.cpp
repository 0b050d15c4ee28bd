#include "picture/pixel_scans.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <tuple>

#include "bounded_run.hpp"
#include "fixture_images.hpp"
#include "picture/engine_process.hpp"
#include "picture/ocr_engine.hpp"
#include "support/scoped_env.hpp"

namespace lomarin::picture {
namespace {

using namespace std::chrono_literals;
using testing::GrayImage;

using testing::fixture;
using testing::load_gray;

std::vector<std::string> kinds_and_labels(const std::vector<FindingDraft>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.kind + "|" + f.label);
  return out;
}

TEST(ScanText, RenderedLinesGiveExactlyTheirFindings) {
  const GrayImage img = load_gray(fixture("text-lines.png"));
  ASSERT_GT(img.width, 0u);
  const StepFindings text = scan_text(img.view(), picture_engines(), testing::kAmpleStepTime);
  ASSERT_TRUE(text.scanned);
  EXPECT_EQ(kinds_and_labels(text.findings), (std::vector<std::string>{
                                                  "email|Email address: jane.roe@example.com",
                                                  "phone|Phone number: +49 30 1234567",
                                                  "iban|Bank account number (IBAN): DE89 3704 0044 0532 0130 00",
                                                  "document|Private screen or document: IBAN",
                                                  // a card number has no rule of its own: its digits read as a phone number
                                                  "phone|Phone number: 4111 1111 1111 1111",
                                                  "url|Web address: www.example.org/jane",
                                              }));
  for (const auto& f : text.findings) {
    ASSERT_TRUE(f.region) << f.label;
    EXPECT_GT(f.region->w, 0.05f) << f.label;
    EXPECT_LT(f.region->h, 0.2f) << f.label;
  }
  // The e-mail address sits on the first line, the web address on the last.
  EXPECT_LT(text.findings.front().region->y, 0.2f);
  EXPECT_GT(text.findings.back().region->y, 0.7f);
}

TEST(ScanText, PictureWithoutTextIsScannedAndFindsNothing) {
  GrayImage blank{300, 200, std::vector<std::uint8_t>(300 * 200, 240)};
  const StepFindings text = scan_text(blank.view(), picture_engines(), testing::kAmpleStepTime);
  EXPECT_TRUE(text.scanned);
  EXPECT_TRUE(text.findings.empty());
}

TEST(ScanText, EngineThatCannotStartMeansNoTextScanned) {
  const std::filesystem::path empty = std::filesystem::temp_directory_path() / "lomarin-no-tessdata";
  std::filesystem::create_directories(empty);
  lomarin::testing::ScopedEnv env("TESSDATA_PREFIX", empty.string());
  const StepFindings text = scan_text(load_gray(fixture("text-lines.png")).view());
  EXPECT_FALSE(text.scanned);
  EXPECT_TRUE(text.findings.empty());
}

TEST(ScanText, LargePictureIsReadOnAReducedCopyAndBoxesFitTheWhole) {
  // The text picture placed in the top-left corner of a picture wider than the
  // recogniser takes: found on the reduced copy, boxes as fractions of the whole.
  const GrayImage lines = load_gray(fixture("text-lines.png"));
  const std::uint32_t W = kOcrMaxImageDimension * 5 / 4, H = 2000;
  GrayImage big{W, H, std::vector<std::uint8_t>(std::size_t(W) * H, 255)};
  for (std::uint32_t y = 0; y < lines.height; ++y) {
    for (std::uint32_t x = 0; x < lines.width; ++x) {
      // drawn at twice the size so that it stays readable after the reduction
      const std::uint8_t v = lines.row(y)[x];
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) big.pixels[std::size_t(2 * y + dy) * W + 2 * x + dx] = v;
    }
  }
  const StepFindings text = scan_text(big.view(), picture_engines(), testing::kAmpleStepTime);
  ASSERT_TRUE(text.scanned);
  ASSERT_FALSE(text.findings.empty());
  for (const auto& f : text.findings) {
    ASSERT_TRUE(f.region);
    EXPECT_LT(f.region->x + f.region->w, 2.0f * lines.width / W + 0.01f) << f.label;
    EXPECT_LT(f.region->y + f.region->h, 2.0f * lines.height / H + 0.01f) << f.label;
  }
}

TEST(ScanFaces, PublicDomainPortraitHasOneFace) {
  const GrayImage img = load_gray(fixture("face.jpg"));
  ASSERT_GT(img.width, 0u);
  const StepFindings faces = scan_faces(img.view(), picture_engines(), testing::kAmpleStepTime);
  ASSERT_TRUE(faces.scanned);
  ASSERT_EQ(faces.findings.size(), 1u);
  const FindingDraft& f = faces.findings[0];
  EXPECT_EQ(f.kind, "face");
  EXPECT_EQ(f.label, "Face");
  EXPECT_EQ(f.detail, "Faces can be matched to other photos by search engines.");
  EXPECT_EQ(f.severity, "attention");
  ASSERT_TRUE(f.region);
  // The astronaut's face is in the upper middle of the portrait.
  EXPECT_GT(f.region->x, 0.25f);
  EXPECT_LT(f.region->x + f.region->w, 0.75f);
  EXPECT_LT(f.region->y, 0.4f);
  EXPECT_GT(f.region->w, 0.1f);
}

TEST(ScanFaces, WideningPictureIsSearchedReducedWithBoxesAsFractions) {
  // 4000 x 1000 is searched at 2000 x 500; the face keeps its place as fractions.
  const GrayImage face = load_gray(fixture("face.jpg"));
  const std::uint32_t W = 4000, H = 1000;
  GrayImage wide{W, H, std::vector<std::uint8_t>(std::size_t(W) * H, 128)};
  // Place the portrait at twice its size at (1000, 0).
  for (std::uint32_t y = 0; y < H && y / 2 < face.height; ++y)
    for (std::uint32_t x = 0; x / 2 < face.width; ++x) wide.pixels[std::size_t(y) * W + 1000 + x] = face.row(y / 2)[x / 2];
  const StepFindings faces = scan_faces(wide.view(), picture_engines(), testing::kAmpleStepTime);
  ASSERT_TRUE(faces.scanned);
  ASSERT_EQ(faces.findings.size(), 1u);
  const Region r = *faces.findings[0].region;
  const Region small = *scan_faces(face.view(), picture_engines(), testing::kAmpleStepTime).findings.at(0).region;
  // Same face: its box in the wide picture is the small one scaled and moved.
  const float fw = 2.0f * face.width, fh = 2.0f * face.height;
  EXPECT_NEAR(r.x, (1000.0f + small.x * fw) / W, 0.01f);
  EXPECT_NEAR(r.y, small.y * fh / H, 0.03f);
  EXPECT_NEAR(r.w, small.w * fw / W, 0.01f);
  EXPECT_NEAR(r.h, small.h * fh / H, 0.03f);
}

// A group photo's faces are mostly far smaller than the detector's own 80 pixels:
// here 36 to 50 pixels wide (as 72 to 100 pixels are in a 12-megapixel photo),
// turned up to 20 degrees, beside one of 120 pixels (tools/make-picture-fixtures.sh).
// Each is found, once.
TEST(ScanFaces, EveryFaceOfAGroupIsFoundOnce) {
  const GrayImage group = load_gray(fixture("group.jpg"));
  ASSERT_EQ(group.width, 1320u);
  const StepFindings faces = scan_faces(group.view(), picture_engines(), testing::kAmpleStepTime);
  ASSERT_TRUE(faces.scanned);
  struct Face {
    float width, x, y;  // pixels: the face's width and centre
  } expected[] = {{36, 100, 200}, {38, 290, 200}, {40, 480, 200}, {44, 670, 200}, {50, 860, 200}, {120, 1140, 200}};
  const float W = float(group.width), H = float(group.height);
  for (const Face& e : expected) {
    int boxes = 0;
    for (const FindingDraft& f : faces.findings) {
      const Region r = *f.region;
      const bool around = r.x * W < e.x && e.x < (r.x + r.w) * W && r.y * H < e.y && e.y < (r.y + r.h) * H;
      if (around && r.w * W > 0.8f * e.width && r.w * W < 1.4f * e.width) ++boxes;
    }
    EXPECT_EQ(boxes, 1) << "the face " << e.width << " pixels wide at " << e.x << ", " << e.y;
  }
  EXPECT_EQ(faces.findings.size(), std::size(expected));
}

TEST(ScanFaces, PictureWithoutFacesIsScanned) {
  GrayImage blank{640, 480, std::vector<std::uint8_t>(640 * 480, 200)};
  const StepFindings faces = scan_faces(blank.view(), picture_engines(), testing::kAmpleStepTime);
  EXPECT_TRUE(faces.scanned);
  EXPECT_TRUE(faces.findings.empty());
}

// QR codes are searched in the whole picture at full resolution. A photo's grain
// reads as hundreds of shapes like a code's corner mark; the code in it is still
// read, in a picture under 2000 pixels and as a small code in a large one.
TEST(ScanQr, CodeInSensorNoiseIsReadAtFullSize) {
  const std::wstring payload = L"https://example.org/t/8f3a2c91d0e7";
  for (const auto& [w, h, module] : {std::tuple{1920u, 1080u, 5}, std::tuple{1600u, 1200u, 6},
                                     std::tuple{4000u, 3000u, 2}}) {
    GrayImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 128)};
    const int modules = testing::draw_qr_modules(img, payload, int(w) / 3, int(h) / 3, module);
    testing::add_sensor_noise(img, 6.0, w + h);
    const auto found =
        testing::run_within(180s, [img] { return scan_qr_codes(img.view(), picture_engines(), testing::kAmpleStepTime); });
    ASSERT_TRUE(found) << w << "x" << h << ": the QR search is still running after 180 s";
    EXPECT_TRUE(found->scanned) << w << "x" << h;
    EXPECT_FALSE(found->stopped_early) << w << "x" << h;
    ASSERT_EQ(found->findings.size(), 1u) << w << "x" << h << ", " << modules << " modules of " << module << " px";
    EXPECT_EQ(found->findings[0].label, "QR code: https://example.org/t/8f3a2c91d0e7");
    EXPECT_NEAR(found->findings[0].region->x, 1.0f / 3, 0.01f);
  }
}

// Corner marks whose dark parts are a one-pixel checkerboard: none at full size,
// thousands of solid ones in a copy reduced to a third, where the reader's pairing
// once took minutes. The full-size search ends at once; the halved copy (grey
// marks again) may take the rest of the step's time, and the answer says which.
TEST(ScanQr, MarksThatOnlyAReducedCopyShowsDoNotHoldTheSearch) {
  const GrayImage img = testing::checkered_corner_mark_tiles(89, 89, 3);  // 2403 pixels square
  const auto found = testing::run_within(90s, [img] { return scan_qr_codes(img.view(), picture_engines(), 5s); });
  ASSERT_TRUE(found) << "the QR search is still running after 90 s";
  EXPECT_NE(found->scanned, found->stopped_early);
  EXPECT_TRUE(found->findings.empty());
}

// A picture tiled with real corner marks keeps the reader busy far past its time:
// the search is ended there and says so, keeping nothing it did not find.
TEST(ScanQr, SearchOutOfTimeStopsEarly) {
  const GrayImage tiles = testing::corner_mark_tiles(20, 20, 2);  // 400 marks
  const auto found = testing::run_within(60s, [tiles] { return scan_qr_codes(tiles.view(), picture_engines(), 0ms); });
  ASSERT_TRUE(found) << "still running after 60 s";
  EXPECT_FALSE(found->scanned);
  EXPECT_TRUE(found->stopped_early);
  EXPECT_TRUE(found->findings.empty());
}

// zbar cannot be stopped, and crosses that each read as a corner mark across and
// down keep it pairing them for minutes; ZXing passes them by. The reader does
// not wait for zbar past its own time: it gives the code ZXing read, says it
// stopped and ends by itself, long before the step's deadline would end it.
TEST(ScanQr, ZbarStillReadingAtTheReadersTimeDoesNotHoldTheStep) {
  GrayImage img = testing::corner_mark_crosses(600, 600, 1);  // 5400 pixels square
  testing::draw_qr_modules(img, L"https://example.org/beside-crosses", 100, 100, 6);
  const auto reply = testing::run_within(150s, [img] {
    return run_engine(*picture_engines(), engine_protocol::kStepQr, img.view(), 120s, 2s);
  });
  ASSERT_TRUE(reply) << "the QR step is still running after 150 s";
  EXPECT_EQ(reply->ending, EngineReply::Ending::kRanThrough);
  EXPECT_TRUE(reply->engine_cut_short);
  ASSERT_EQ(reply->records.size(), 1u);
  EXPECT_EQ(reply->records[0].text(), "https://example.org/beside-crosses");
}

// Two codes drawn large beside fine grain that reads as 800 corner marks: in the
// whole picture ZXing pairs the grain's marks and misses the codes; zbar reads
// them there, and ZXing in tiles without the grain.
TEST(ScanQr, CodesBesideFineGrainAreFound) {
  const GrayImage codes = load_gray(fixture("qr-two.png"));
  const GrayImage grain = testing::corner_mark_tiles(40, 20, 1);
  GrayImage big{2200, std::max(2 * codes.height, grain.height) + 40, {}};
  ASSERT_LT(2 * codes.width + grain.width + 40, big.width);
  big.pixels.assign(std::size_t(big.width) * big.height, 240);
  for (std::uint32_t y = 0; y < 2 * codes.height; ++y) {
    for (std::uint32_t x = 0; x < 2 * codes.width; ++x) {
      big.pixels[std::size_t(y + 20) * big.width + x + 20] = codes.row(y / 2)[x / 2];
    }
  }
  for (std::uint32_t y = 0; y < grain.height; ++y) {
    for (std::uint32_t x = 0; x < grain.width; ++x) {
      big.pixels[std::size_t(y + 20) * big.width + 2 * codes.width + 20 + x] = grain.row(y)[x];
    }
  }
  // Pairing the grain's marks at full size takes seconds: the test gives it ample time.
  const StepFindings found = scan_qr_codes(big.view(), picture_engines(), 120s);
  EXPECT_TRUE(found.scanned);
  EXPECT_FALSE(found.stopped_early);
  ASSERT_EQ(found.findings.size(), 2u);
  // Regions are fractions of the whole picture: both codes lie in its left part.
  for (const FindingDraft& f : found.findings) {
    ASSERT_TRUE(f.region);
    EXPECT_LT(f.region->x + f.region->w, float(2 * codes.width + 40) / float(big.width));
  }
}

// The text engine's page layout does not ask its cancel hook: a picture of random
// dots kept it busy for a quarter of an hour. The step is ended at its time and
// says the text was not fully checked.
TEST(ScanText, PageLayoutOfACrowdedPictureIsEndedAtTheStepsTime) {
  const GrayImage dots = testing::random_dots(4000, 3000, 10, 7);
  const auto found = testing::run_within(120s, [dots] { return scan_text(dots.view(), picture_engines(), 3s); });
  ASSERT_TRUE(found) << "the text step is still running after 120 s";
  EXPECT_FALSE(found->scanned);
  EXPECT_TRUE(found->stopped_early);
}

// Recognition past its time limit keeps what it read and says the text was not
// fully checked; a time limit of none stops at the first word.
TEST(ScanText, RecognitionOutOfTimeStopsEarly) {
  const GrayImage img = load_gray(fixture("text-lines.png"));
  const StepFindings cut = scan_text(img.view(), picture_engines(), 0ms);
  EXPECT_FALSE(cut.scanned);
  EXPECT_TRUE(cut.stopped_early);
  EXPECT_LT(cut.findings.size(), 6u);
  const StepFindings whole = scan_text(img.view(), picture_engines(), testing::kAmpleStepTime);
  EXPECT_TRUE(whole.scanned);
  EXPECT_FALSE(whole.stopped_early);
}

}  // namespace
}  // namespace lomarin::picture
