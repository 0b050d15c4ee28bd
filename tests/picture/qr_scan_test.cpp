#include "picture/pixel_scans.hpp"

#include <gtest/gtest.h>

#include "bounded_run.hpp"
#include "fixture_images.hpp"
#include "picture/raster.hpp"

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

// A payload's bytes are its text when they are UTF-8, and a code that names its
// character set (ISO-8859-1 here) is read as that set's text; bytes that are
// neither give a finding without text. Either way the code is one finding,
// whichever of the readers read it first.
TEST(QrFindings, LabelHoldsTheTextOfUtf8OrOfANamedCharacterSet) {
  struct Case {
    const char* name;
    testing::QrText stored;
    const char* label;
  };
  const Case cases[] = {
      {"UTF-8", testing::QrText::kUtf8, "QR code: caf\xC3\xA9 cr\xC3\xA8me"},
      {"ISO-8859-1, named", testing::QrText::kLatin1, "QR code: caf\xC3\xA9 cr\xC3\xA8me"},
      {"ISO-8859-1, not named", testing::QrText::kLatin1Unnamed, "QR code"},
  };
  for (const Case& c : cases) {
    GrayImage img = white(300, 300);
    draw_qr(img, L"caf\u00e9 cr\u00e8me", 50, 50, 200, c.stored);
    const StepFindings scanned = scan_qr_codes(img.view(), picture_engines(), testing::kAmpleStepTime);
    EXPECT_TRUE(scanned.scanned) << c.name;
    EXPECT_EQ(sorted_labels(scanned.findings), std::vector<std::string>{c.label}) << c.name;
  }
}

// A code that names its character set is one finding, labelled with its text,
// whichever set it names: zbar, asked for the payload's bytes, converts some
// named sets to UTF-8 and leaves others (the Windows code pages, Big5, GB18030,
// EUC-KR) as their bytes, so its read of such a code has no text where ZXing's
// has. Each code is drawn by ZXing's writer with 8-pixel modules; once the
// sets zbar leaves as bytes gave a second, textless finding over the same code.
// (The texts are ones this writer stores right in each set.)
TEST(QrFindings, CodeNamingItsCharacterSetIsOneFindingWithItsText) {
  struct Case {
    const char* set;
    const wchar_t* text;
    const char* utf8;
  };
  const Case cases[] = {
      {"UTF-8", L"Café crème €5", "Café crème €5"},
      {"ISO-8859-1", L"Café crème £5", "Café crème £5"},
      {"ISO-8859-5", L"Привет", "Привет"},
      {"ISO-8859-7", L"Καλημέρα", "Καλημέρα"},
      {"ISO-8859-15", L"Café crème €5", "Café crème €5"},
      {"windows-1252", L"Café crème €5", "Café crème €5"},
      {"windows-1256", L"شكرا", "شكرا"},
      {"Big5", L"你好", "你好"},
      {"GB18030", L"你好", "你好"},
      {"EUC-KR", L"안녕", "안녕"},
  };
  for (const Case& c : cases) {
    GrayImage img = white(360, 360);
    testing::draw_qr_modules(img, c.text, 40, 40, 8, false, c.set);
    const StepFindings scanned = scan_qr_codes(img.view(), picture_engines(), testing::kAmpleStepTime);
    EXPECT_TRUE(scanned.scanned) << c.set;
    EXPECT_EQ(sorted_labels(scanned.findings), std::vector<std::string>{std::string("QR code: ") + c.utf8}) << c.set;
  }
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

// Distinct codes in a square grid: the reader pairs the corner marks of four
// neighbouring codes into one more code's triangle and once missed most of them
// (2 of 4, 1 of 9, 1 of 25, none of 144; later 6 of the 25 small codes of a
// 435-pixel sheet, whose outer codes lie near the picture's edge). Every code is
// found, once.
TEST(QrFindings, EveryCodeOfASquareGridIsFound) {
  struct Case {
    const char* name;
    std::uint32_t columns, rows;
    int module, gap;
    const char* texts;
  };
  const Case cases[] = {
      {"2 x 2 side by side", 2, 2, 8, 0, testing::kTicketTexts},
      {"2 x 2 far apart", 2, 2, 8, 600, testing::kTicketTexts},
      {"3 x 3", 3, 3, 8, 0, testing::kTicketTexts},
      {"5 x 5", 5, 5, 8, 0, testing::kTicketTexts},
      {"5 x 5 of small modules", 5, 5, 3, 0, testing::kTicketTexts},
      {"12 x 12 of small modules", 12, 12, 3, 0, testing::kTicketTexts},
      // Codes of 21 modules: 87 pixels each with its quiet zone, 435 in all.
      {"a 5 x 5 sheet of small codes", 5, 5, 3, 0, "seat r%uc%u"},
  };
  for (const Case& c : cases) {
    const testing::QrGrid grid = testing::qr_grid(c.columns, c.rows, c.module, c.gap, c.texts);
    const StepFindings scanned = scan_qr_codes(grid.image.view(), picture_engines(), testing::kAmpleStepTime);
    EXPECT_TRUE(scanned.scanned) << c.name;
    EXPECT_FALSE(scanned.stopped_early) << c.name;
    std::vector<std::string> want;
    for (const std::string& t : grid.texts) want.push_back("QR code: " + t);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted_labels(scanned.findings), want) << c.name << ", " << grid.image.width << " pixels wide";
  }
}

// A code printed on a dark card without the white quiet zone around it: the card
// itself borders the code's corner marks. Read from the grey copy the program
// makes of the colour picture; once missed on every card below.
TEST(QrFindings, CodeWithoutQuietZoneOnADarkCardIsFound) {
  struct Card {
    const char* name;
    std::uint8_t r, g, b;
  };
  const Card cards[] = {{"navy", 29, 53, 87}, {"burgundy", 90, 26, 26}, {"forest green", 31, 77, 43}};
  const testing::QrModules code = testing::qr_modules(L"https://example.org/card/ada-lovelace");
  constexpr int kModule = 3, kLeft = 40, kTop = 40;
  for (const Card& c : cards) {
    auto card = Raster::create(360, 220, PixelLayout::Rgb);
    ASSERT_TRUE(card);
    for (std::uint32_t y = 0; y < card->height(); ++y) {
      std::uint8_t* row = card->row(y);
      for (std::uint32_t x = 0; x < card->width(); ++x) {
        const int i = (int(x) - kLeft) / kModule, j = (int(y) - kTop) / kModule;
        const bool on_code = int(x) >= kLeft && int(y) >= kTop && i < code.side && j < code.side;
        const std::uint8_t rgb[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) row[3 * x + k] = on_code ? (code.at(i, j) ? 0 : 255) : rgb[k];
      }
    }
    const auto grey = to_gray8_luma(*card);
    ASSERT_TRUE(grey);
    const GrayView view{grey->width(), grey->height(), grey->data(), grey->row_bytes()};
    const StepFindings scanned = scan_qr_codes(view, picture_engines(), testing::kAmpleStepTime);
    EXPECT_TRUE(scanned.scanned) << c.name;
    EXPECT_EQ(sorted_labels(scanned.findings), std::vector<std::string>{"QR code: https://example.org/card/ada-lovelace"})
        << c.name;
    if (scanned.findings.size() != 1 || !scanned.findings[0].region) continue;
    const Region& box = *scanned.findings[0].region;
    EXPECT_NEAR(box.x, float(kLeft) / 360, 0.02f) << c.name;
    EXPECT_NEAR(box.y, float(kTop) / 220, 0.03f) << c.name;
    EXPECT_NEAR(box.w, float(code.side * kModule) / 360, 0.02f) << c.name;
  }
}

// A small picture is searched halved too, as a large one is: a code drawn in a
// fine grain, which the reader sees only once the grain is averaged away, is
// found, and the answer that the picture was searched holds.
TEST(QrFindings, SmallPictureIsSearchedHalvedToo) {
  GrayImage img = white(300, 300);
  testing::draw_qr_modules(img, L"https://example.org/grain", 30, 30, 8, true);
  const StepFindings scanned = scan_qr_codes(img.view(), picture_engines(), testing::kAmpleStepTime);
  EXPECT_TRUE(scanned.scanned);
  EXPECT_EQ(sorted_labels(scanned.findings), std::vector<std::string>{"QR code: https://example.org/grain"});
}

// A code that only the halved copy reads, whose box centre lies inside the box
// of a turned code read at full size (in the corner the turned code leaves
// empty), is another code and is kept.
TEST(QrFindings, CodeInTheBoxOfATurnedOneIsKept) {
  GrayImage img = white(900, 900);
  testing::draw_qr_turned(img, L"https://example.org/turned", 450, 450, 16, 45);
  testing::draw_qr_modules(img, L"https://example.org/corner", 156, 156, 4, true);
  const StepFindings scanned = scan_qr_codes(img.view(), picture_engines(), testing::kAmpleStepTime);
  EXPECT_TRUE(scanned.scanned);
  ASSERT_EQ(sorted_labels(scanned.findings), (std::vector<std::string>{"QR code: https://example.org/corner",
                                                                      "QR code: https://example.org/turned"}));
  // The small code's centre lies inside the turned code's box.
  const auto turned = std::find_if(scanned.findings.begin(), scanned.findings.end(),
                                   [](const FindingDraft& f) { return f.label.find("turned") != std::string::npos; });
  ASSERT_TRUE(turned->region);
  const float cx = (156 + 4 * (25 + 8) / 2.0f) / 900;
  EXPECT_LT(turned->region->x, cx);
  EXPECT_GT(turned->region->x + turned->region->w, cx);
}

// A sheet of codes turned on the picture: zbar reads some, and with those
// blanked the tiles find the rest free of their neighbours' corner marks. The
// tiles do not wait for zbar, whose read can end before or after them; the
// tiles over the codes it read are searched again once it is done, so every code
// is found either way (once 20 of 25 when zbar ended last). The larger tiles
// here are searched reduced.
TEST(QrFindings, EveryCodeOfATurnedSheetIsFound) {
  struct Case {
    double module, degrees;
  };
  const Case cases[] = {{3, 10}, {3, 20}, {4, 10}, {4, 15}};
  for (const Case& c : cases) {
    const testing::QrGrid grid = testing::qr_grid_turned(5, 5, c.module, c.degrees, 40, "seat r%uc%u");
    const StepFindings scanned = scan_qr_codes(grid.image.view(), picture_engines(), testing::kAmpleStepTime);
    EXPECT_TRUE(scanned.scanned) << c.module << " pixels a module, " << c.degrees << " degrees";
    std::vector<std::string> want;
    for (const std::string& t : grid.texts) want.push_back("QR code: " + t);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted_labels(scanned.findings), want) << c.module << " pixels a module, " << c.degrees << " degrees";
  }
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
