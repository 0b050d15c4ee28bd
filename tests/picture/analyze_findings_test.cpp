// The whole analysis over the committed fixture pictures: each yields exactly
// its findings, with ids in pipeline order (EXIF, XMP, QR, text, faces).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "support/temp_home.hpp"

#include <zlib.h>

#include "bounded_run.hpp"
#include "exif_builder.hpp"
#include "fixture_images.hpp"
#include "fixtures.hpp"
#include "picture/analyze.hpp"
#include "picture/metadata_scan.hpp"
#include "picture/records.hpp"

namespace lomarin::picture {
namespace {

using namespace std::chrono_literals;
using testing::fixture;

AnalysisResult analyze(const std::string& name) {
  auto r = analyze_picture(fixture(name).string(), picture_engines(), testing::kAmpleTimes);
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
// recognisers' program (missing, or a file that cannot be run) no pixel step
// claims to have run, QR codes included, and the reply says so.
TEST(AnalyzeFixtures, WithoutTheRecognisersProgramNoPixelStepClaimsToHaveRun) {
  lomarin::testing::TempDir dir;
  const auto not_a_program = dir.path() / kEnginesProgram;
  std::ofstream(not_a_program) << "not a program";
  for (const auto& candidates : {std::vector<std::filesystem::path>{dir.path() / "missing" / kEnginesProgram},
                                 std::vector<std::filesystem::path>{not_a_program}}) {
    const std::optional<PictureEngines> engines = find_picture_engines(candidates);
    EXPECT_FALSE(engines);
    auto r = analyze_picture(fixture("qr-two.png").string(), engines ? &*engines : nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->findings.empty());
    EXPECT_FALSE(r->qr_scanned);
    EXPECT_FALSE(r->qr_stopped_early);
    EXPECT_FALSE(r->text_scanned);
    EXPECT_FALSE(r->text_stopped_early);
    EXPECT_FALSE(r->faces_scanned);
    EXPECT_FALSE(r->faces_stopped_early);
    const Json json = analysis_result_to_json(*r);
    EXPECT_EQ(json["qrScanned"], false);
  }
}

// The QR reader failing (it says it could not run) marks QR codes as not
// searched, while the other steps still report what they did; a QR search cut
// short says so instead, and the rest of the check still runs.
TEST(AnalyzeFixtures, QrStepThatFailsOrIsCutShortSaysSo) {
  lomarin::testing::TempDir dir;
  const auto program = dir.path() / kEnginesProgram;
  ASSERT_NE(picture_engines(), nullptr);
  // QR codes: the engine's "could not run"; the other steps: the real recognisers.
  std::ofstream(program) << "#!/bin/sh\n"
                         << "if [ \"$1\" = qr ]; then printf 'x\\000\\000\\000\\000' >&0; exit 1; fi\n"
                         << "exec '" << picture_engines()->program.string() << "' \"$@\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const PictureEngines failing_qr{program};
  struct Case {
    const char* name;
    const PictureEngines* engines;
    StepTimes times;
    bool qr_scanned;
    bool qr_stopped_early;
    long codes;
  };
  const Case cases[] = {
      {"the reader cannot run", &failing_qr, testing::kAmpleTimes, false, false, 0},
      {"no time for QR codes", picture_engines(), {0ms, testing::kAmpleStepTime, testing::kAmpleStepTime}, false, true, 0},
      {"the time it needs", picture_engines(), testing::kAmpleTimes, true, false, 2},
  };
  for (const Case& c : cases) {
    auto r = analyze_picture(fixture("qr-two.png").string(), c.engines, c.times);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->qr_scanned, c.qr_scanned) << c.name;
    EXPECT_EQ(r->qr_stopped_early, c.qr_stopped_early) << c.name;
    EXPECT_TRUE(r->text_scanned) << c.name;
    EXPECT_TRUE(r->faces_scanned) << c.name;
    EXPECT_EQ(std::count_if(r->findings.begin(), r->findings.end(), [](const Finding& f) { return f.kind == "qr"; }),
              c.codes)
        << c.name;
    const Json json = analysis_result_to_json(*r);
    EXPECT_EQ(json["qrScanned"], c.qr_scanned) << c.name;
    EXPECT_EQ(json["qrStoppedEarly"], c.qr_stopped_early) << c.name;
  }
}

// A face search that runs out of its own time keeps the faces found until then
// and says that it stopped early, which is not face detection missing.
TEST(AnalyzeFixtures, FaceStepCutShortSaysSoAndKeepsItsFaces) {
  lomarin::testing::TempDir dir;
  const auto program = dir.path() / kEnginesProgram;
  ASSERT_NE(picture_engines(), nullptr);
  // Faces: the real detector handed no time of its own (it searches the picture at
  // its own scale, then stops); the other steps: the real recognisers.
  const std::string real = picture_engines()->program.string();
  std::ofstream(program) << "#!/bin/sh\n"
                         << "if [ \"$1\" = faces ]; then exec '" << real << "' faces 0; fi\n"
                         << "exec '" << real << "' \"$@\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const PictureEngines faces_out_of_time{program};
  struct Case {
    const char* name;
    const PictureEngines* engines;
    bool faces_scanned;
    bool faces_stopped_early;
  };
  const Case cases[] = {
      {"the detector out of its own time", &faces_out_of_time, false, true},
      {"the time it needs", picture_engines(), true, false},
  };
  for (const Case& c : cases) {
    auto r = analyze_picture(fixture("face.jpg").string(), c.engines, testing::kAmpleTimes);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->faces_scanned, c.faces_scanned) << c.name;
    EXPECT_EQ(r->faces_stopped_early, c.faces_stopped_early) << c.name;
    EXPECT_EQ(std::count_if(r->findings.begin(), r->findings.end(), [](const Finding& f) { return f.kind == "face"; }),
              1)
        << c.name;
    const Json json = analysis_result_to_json(*r);
    EXPECT_EQ(json["facesScanned"], c.faces_scanned) << c.name;
    EXPECT_EQ(json["facesStoppedEarly"], c.faces_stopped_early) << c.name;
  }
}

// A picture that once held the analysis for a quarter of an hour (random dots: the
// text engine's page layout) ends within the steps' times, saying which step was
// cut short; the other steps still run.
TEST(AnalyzeFixtures, CrowdedPictureEndsWithinTheStepsTimes) {
  lomarin::testing::TempDir dir;
  const testing::GrayImage dots = testing::random_dots(4000, 3000, 10, 11);
  const auto path = dir.path() / "dots.png";
  fixtures::write(path, fixtures::png(dots.width, dots.height, 0, 8, dots.pixels));
  const std::string file = path.string();
  const auto r = testing::run_within(180s, [file] {
    return analyze_picture(file, picture_engines(), StepTimes{testing::kAmpleStepTime, 3000ms, testing::kAmpleStepTime});
  });
  ASSERT_TRUE(r) << "the analysis is still running after 180 s";
  ASSERT_TRUE(r->ok());
  EXPECT_FALSE((*r)->text_scanned);
  EXPECT_TRUE((*r)->text_stopped_early);
  EXPECT_TRUE((*r)->qr_scanned || (*r)->qr_stopped_early);
  EXPECT_TRUE((*r)->faces_scanned);
}

// A 64 x 64 PNG whose EXIF Make is 8 MiB of NUL bytes: every label stays within a
// few hundred characters, so the reply is a few KB beside its preview, and the
// location after the Make is still found.
TEST(AnalyzeFixtures, AHugeExifTextKeepsTheReplySmall) {
  testing::TiffBuilder b;
  b.ascii(testing::Dir::Main, 271, std::string(8u << 20, '\0'));
  b.rationals(testing::Dir::Gps, 2, {{52, 1}, {30, 1}, {0, 1}}).rationals(testing::Dir::Gps, 4, {{13, 1}, {24, 1}, {36, 1}});
  const std::string tiff = b.build();
  std::string chunk;
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>(tiff.size() >> (24 - 8 * i));
  chunk += "eXIf" + tiff;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  std::string png = fixtures::png(64, 64, 0, 8, std::vector<std::uint8_t>(64 * 64, 200));
  png.insert(8 + 25, chunk);  // after the signature and the header chunk

  lomarin::testing::TempDir dir;
  const auto path = dir.path() / "huge-make.png";
  fixtures::write(path, png);
  auto r = analyze_picture(path.string(), picture_engines(), testing::kAmpleTimes);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->width, 64u);
  ASSERT_GE(r->findings.size(), 2u);
  EXPECT_EQ(r->findings[0].label, "Location: 52.50000, 13.41000");
  EXPECT_EQ(r->findings[1].kind, "device");
  for (const Finding& f : r->findings) EXPECT_LE(f.label.size(), 8 + 2 * kExifTextLength + 1) << f.kind;
  Json json = analysis_result_to_json(*r);
  const std::size_t preview = json["preview"].get<std::string>().size();
  const std::size_t reply = json.dump().size();
  EXPECT_LT(reply - preview, 4096u) << "bytes of reply besides the preview";
}

// The program is looked up only from the running program: beside it, then in its
// installation's library folder; never in a folder fixed when it was built.
TEST(RecognisersProgram, IsLookedUpOnlyBesideTheRunningProgram) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(picture_engines_candidates(),
            (std::vector<std::filesystem::path>{self.parent_path() / kEnginesProgram,
                                                self.parent_path().parent_path() / "lib" / "lomarin" / kEnginesProgram}));
  // The test build puts a copy beside the test program, and that is what is found.
  ASSERT_NE(picture_engines(), nullptr);
  EXPECT_EQ(picture_engines()->program, self.parent_path() / kEnginesProgram);
}

}  // namespace
}  // namespace lomarin::picture
