#include "picture/pixel_scans.hpp"

#include <gtest/gtest.h>

#include "bounded_run.hpp"
#include "fixture_images.hpp"

#include <algorithm>


namespace lomarin::picture {
namespace {

using testing::draw_qr;
using testing::GrayImage;

GrayImage white(std::uint32_t w, std::uint32_t h) { return {w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 255)}; }

std::vector<std::string> sorted_labels(const std::vector<FindingDraft>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.label);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(QrFindings, TwoCodesGiveTwoFindingsWithTheirBoxes) {
  GrayImage img = white(800, 400);
  draw_qr(img, L"https://example.org/ticket/42", 50, 100, 200);
  draw_qr(img, L"WIFI:S:home;T:WPA;P:secret;;", 500, 120, 200);
  const StepFindings scanned = scan_qr_codes(img.view(), picture_engines(), testing::kAmpleStepTime);
  ASSERT_TRUE(scanned.scanned);
  const auto& found = scanned.findings;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(sorted_labels(found), (std::vector<std::string>{"QR code: WIFI:S:home;T:WPA;P:secret;;",
                                                           "QR code: https://example.org/ticket/42"}));
  for (const auto& f : found) {
    EXPECT_EQ(f.kind, "qr");
    EXPECT_EQ(f.severity, "attention");
    EXPECT_EQ(f.detail, "Anyone can scan it. It may lead to a private link, ticket or account.");
    ASSERT_TRUE(f.region);
    const bool left = f.label.find("example.org") != std::string::npos;
    // The corner points lie on the code's outer modules.
    EXPECT_NEAR(f.region->x, left ? 50.0f / 800 : 500.0f / 800, 0.02f) << f.label;
    EXPECT_NEAR(f.region->y, left ? 100.0f / 400 : 120.0f / 400, 0.04f) << f.label;
    EXPECT_NEAR(f.region->w, 200.0f / 800, 0.03f) << f.label;
    EXPECT_NEAR(f.region->h, 200.0f / 400, 0.06f) << f.label;
  }
}

TEST(QrFindings, LabelKeepsTheFirst80Characters) {
  std::wstring payload;
  for (int i = 0; i < 100; ++i) payload += static_cast<wchar_t>(i % 2 ? L'\u00e9' : L'a' + i % 26);
  GrayImage img = white(500, 500);
  draw_qr(img, payload, 50, 50, 400);
  const StepFindings scanned = scan_qr_codes(img.view(), picture_engines(), testing::kAmpleStepTime);
  ASSERT_TRUE(scanned.scanned);
  const auto& found = scanned.findings;
  ASSERT_EQ(found.size(), 1u);
  std::string want = "QR code: ";
  for (int i = 0; i < 80; ++i) want += i % 2 ? std::string("\xC3\xA9") : std::string(1, static_cast<char>('a' + i % 26));
  EXPECT_EQ(found[0].label, want);
}

TEST(QrFindings, PayloadThatIsNotUtf8IsLabelledWithoutText) {
  GrayImage img = white(300, 300);
  draw_qr(img, L"caf\u00e9 cr\u00e8me", 50, 50, 200, true);
  const StepFindings scanned = scan_qr_codes(img.view(), picture_engines(), testing::kAmpleStepTime);
  ASSERT_TRUE(scanned.scanned);
  const auto& found = scanned.findings;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].label, "QR code");
}

// A partly covered code is still found while error correction can recover it.
// (A grid past recovery is dropped by this reader; see the README.)
TEST(QrFindings, PartlyCoveredCodeIsStillRead) {
  GrayImage img = white(400, 400);
  draw_qr(img, L"https://example.org/a-fairly-long-private-link/with/path?and=query", 50, 50, 300);
  for (int y = 110; y < 125; ++y)
    for (int x = 120; x < 280; ++x) img.pixels[std::size_t(y) * 400 + x] ^= 0xFF;
  const StepFindings scanned = scan_qr_codes(img.view(), picture_engines(), testing::kAmpleStepTime);
  ASSERT_TRUE(scanned.scanned);
  const auto& found = scanned.findings;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].label, "QR code: https://example.org/a-fairly-long-private-link/with/path?and=query");
}

TEST(QrFindings, NothingInAPlainPicture) {
  // Searched, and nothing found: not the same as not searched.
  for (const GrayImage& img : {white(640, 480), GrayImage{}}) {
    const StepFindings scanned = scan_qr_codes(img.view(), picture_engines(), testing::kAmpleStepTime);
    EXPECT_TRUE(scanned.scanned);
    EXPECT_FALSE(scanned.stopped_early);
    EXPECT_TRUE(scanned.findings.empty());
  }
}

}  // namespace
}  // namespace lomarin::picture
