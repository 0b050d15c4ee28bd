// The whole analysis over the committed fixture pictures: each yields exactly
// its findings, with ids in pipeline order (EXIF, XMP, QR, text, faces).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "support/temp_home.hpp"

#include "fixture_images.hpp"
#include "fixtures.hpp"
#include "picture/analyze.hpp"
#include "picture/records.hpp"

namespace lomarin::picture {
namespace {

using testing::fixture;

AnalysisResult analyze(const std::string& name) {
  auto r = analyze_picture(fixture(name).string());
  EXPECT_TRUE(r.ok()) << name;
  return r.ok() ? std::move(r).value() : AnalysisResult{};
}

std::vector<std::string> id_kind_label(const AnalysisResult& r) {
  std::vector<std::string> out;
  for (const auto& f : r.findings) out.push_back(f.id + " " + f.kind + " " + f.label);
  return out;
}

TEST(AnalyzeFixtures, PhotoWithEveryMetadataRow) {
  const AnalysisResult r = analyze("exif-all.jpg");
  EXPECT_EQ(id_kind_label(r), (std::vector<std::string>{
                                  "f0 gps Location: 52.50000, 13.41000",
                                  "f1 device Camera: Canon Canon EOS 5D Mark IV",
                                  "f2 serial Camera serial number: 012345678901",
                                  "f3 timestamp Taken: 2023-05-01 12:00:00",
                                  "f4 author Name in file: Jane Roe",
                                  "f5 author Name in file: Jane Roe 2023",
                                  "f6 software Edited with: GIMP 2.10.34",
                              }));
  EXPECT_TRUE(r.text_scanned);
  EXPECT_TRUE(r.faces_scanned);
  const Json json = analysis_result_to_json(r);
  EXPECT_EQ(json["findings"][0].dump(),
            R"({"id":"f0","kind":"gps","label":"Location: 52.50000, 13.41000","detail":"The exact place this photo was )"
            R"(taken. Anyone who downloads it can find it on a map.","severity":"exposed","region":null})");
}

TEST(AnalyzeFixtures, XmpPacket) {
  EXPECT_EQ(id_kind_label(analyze("xmp.jpg")), (std::vector<std::string>{"f0 xmp Editing history (XMP)"}));
}

TEST(AnalyzeFixtures, TwoQrCodesWithConsecutiveIds) {
  const AnalysisResult r = analyze("qr-two.png");
  ASSERT_EQ(r.findings.size(), 2u);
  std::set<std::string> labels;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r.findings[i].id, "f" + std::to_string(i));
    EXPECT_EQ(r.findings[i].kind, "qr");
    labels.insert(r.findings[i].label);
    ASSERT_TRUE(r.findings[i].region);
    EXPECT_GT(r.findings[i].region->w, 0.1f);
  }
  EXPECT_EQ(labels, (std::set<std::string>{"QR code: https://example.org/ticket/4711",
                                           "QR code: WIFI:S:home;T:WPA;P:correct horse;;"}));
}

TEST(AnalyzeFixtures, RenderedTextLines) {
  const AnalysisResult r = analyze("text-lines.png");
  EXPECT_EQ(id_kind_label(r), (std::vector<std::string>{
                                  "f0 email Email address: jane.roe@example.com",
                                  "f1 phone Phone number: +49 30 1234567",
                                  "f2 iban Bank account number (IBAN): DE89 3704 0044 0532 0130 00",
                                  "f3 document Private screen or document: IBAN",
                                  "f4 phone Phone number: 4111 1111 1111 1111",
                                  "f5 url Web address: www.example.org/jane",
                              }));
  EXPECT_TRUE(r.text_scanned);
}

TEST(AnalyzeFixtures, PublicDomainPortrait) {
  const AnalysisResult r = analyze("face.jpg");
  EXPECT_EQ(id_kind_label(r), (std::vector<std::string>{"f0 face Face"}));
  EXPECT_TRUE(r.faces_scanned);
  EXPECT_EQ(r.width, 512u);
  EXPECT_EQ(r.height, 320u);
}

TEST(AnalyzeFixtures, EveryStepInPipelineOrder) {
  const AnalysisResult r = analyze("all-kinds.jpg");
  EXPECT_EQ(id_kind_label(r), (std::vector<std::string>{
                                  "f0 device Camera: Canon",
                                  "f1 xmp Editing history (XMP)",
                                  "f2 qr QR code: https://example.org/ticket/4711",
                                  "f3 email Email address: jane.roe@example.com",
                                  "f4 phone Phone number: +49 30 1234567",
                                  "f5 face Face",
                              }));
  EXPECT_TRUE(r.qr_scanned);
  EXPECT_TRUE(r.text_scanned);
  EXPECT_TRUE(r.faces_scanned);
  // The face's box lies where the portrait was placed (20, 20, 512 x 320 of 1100 x 700).
  const Region face = *r.findings.back().region;
  EXPECT_GT(face.x, 20.0f / 1100);
  EXPECT_LT(face.x + face.w, 532.0f / 1100);
  EXPECT_LT(face.y + face.h, 340.0f / 700);
}

// A check that could not run never reads as "nothing found": without the
// recognisers' module (missing, or not a module at all) no pixel step claims to
// have run, QR codes included, and the reply says so.
TEST(AnalyzeFixtures, WithoutTheRecognisersModuleNoPixelStepClaimsToHaveRun) {
  lomarin::testing::TempDir dir;
  const auto not_a_module = dir.path() / "liblomarin_picture_engines.so";
  std::ofstream(not_a_module) << "not an ELF file";
  for (const auto& candidates : {std::vector<std::filesystem::path>{dir.path() / "missing" / "engines.so"},
                                 std::vector<std::filesystem::path>{not_a_module}}) {
    const PictureEngines* engines = load_picture_engines(candidates);
    EXPECT_EQ(engines, nullptr);
    auto r = analyze_picture(fixture("qr-two.png").string(), engines);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->findings.empty());
    EXPECT_FALSE(r->qr_scanned);
    EXPECT_FALSE(r->text_scanned);
    EXPECT_FALSE(r->faces_scanned);
    const Json json = analysis_result_to_json(*r);
    EXPECT_EQ(json["qrScanned"], false);
  }
}

// The QR reader failing inside the module (ZXing throws) marks QR codes as not
// searched, while the other steps still report what they did.
TEST(AnalyzeFixtures, QrReaderFailureMarksQrCodesAsNotScanned) {
  static const PictureEngines failing_qr{
      [](const GrayView&, std::uint32_t, bool*) { return std::optional(std::vector<OcrLine>{}); },
      [](const GrayView&) { return std::optional(std::vector<Region>{}); },
      [](const GrayView&) { return std::optional<std::vector<FindingDraft>>(); },
  };
  auto r = analyze_picture(fixture("qr-two.png").string(), &failing_qr);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->findings.empty());
  EXPECT_FALSE(r->qr_scanned);
  EXPECT_TRUE(r->text_scanned);
  EXPECT_TRUE(r->faces_scanned);

  // The same picture with the module loaded: both codes, and QR codes scanned.
  auto real = analyze_picture(fixture("qr-two.png").string());
  ASSERT_TRUE(real.ok());
  EXPECT_TRUE(real->qr_scanned);
  EXPECT_EQ(std::count_if(real->findings.begin(), real->findings.end(), [](const Finding& f) { return f.kind == "qr"; }),
            2);
}

// A small picture tiled with corner-mark shapes once stalled the analysis for
// good: the QR step now stops early, says so in the reply, and the rest of the
// check still runs.
TEST(AnalyzeFixtures, PictureCrowdedWithCornerMarksSaysQrCodesWereNotChecked) {
  lomarin::testing::TempDir dir;
  const testing::GrayImage tiles = testing::corner_mark_tiles(20, 20, 2);  // 400 marks in 360 x 360 pixels
  const auto path = dir.path() / "marks.png";
  fixtures::write(path, fixtures::png(tiles.width, tiles.height, 0, 8, tiles.pixels));
  auto r = analyze_picture(path.string());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->qr_scanned);
  EXPECT_TRUE(r->qr_stopped_early);
  EXPECT_TRUE(r->faces_scanned);
  const Json json = analysis_result_to_json(*r);
  EXPECT_EQ(json["qrScanned"], false);
  EXPECT_EQ(json["qrStoppedEarly"], true);
  EXPECT_EQ(json["textStoppedEarly"], r->text_stopped_early);
}

// The module is looked up only from the running program: beside it, then in its
// installation's library folder; never in a folder fixed when it was built.
TEST(RecognisersModule, IsLookedUpOnlyBesideTheRunningProgram) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(picture_engines_candidates(),
            (std::vector<std::filesystem::path>{self.parent_path() / kEnginesModule,
                                                self.parent_path().parent_path() / "lib" / "lomarin" / kEnginesModule}));
  // The test build puts a copy beside the test program, and that is what loads.
  EXPECT_NE(picture_engines(), nullptr);
}

}  // namespace
}  // namespace lomarin::picture
