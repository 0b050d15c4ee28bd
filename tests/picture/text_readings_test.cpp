// The text step on everyday pictures: screenshots in light and dark mode, a plate
// on a car, and pictures without text, through the recognisers' process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bounded_run.hpp"
#include "fixture_images.hpp"
#include "picture/pixel_scans.hpp"

namespace lomarin::picture {
namespace {

using testing::fixture;
using testing::GrayImage;
using testing::load_gray;

std::vector<std::string> sorted_kinds_and_labels(const std::vector<FindingDraft>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.kind + "|" + f.label);
  std::sort(out.begin(), out.end());
  return out;
}

StepFindings read_text(const std::string& name) {
  const GrayImage img = load_gray(fixture(name));
  EXPECT_GT(img.width, 0u) << name;
  return scan_text(img.view(), picture_engines(), testing::kAmpleStepTime);
}

// The twelve items of the chat, whatever its colours: each found once.
const std::vector<std::string> kChatItems = [] {
  std::vector<std::string> items = {
      "email|Email address: jane.roe@example.com",
      "phone|Phone number: +49 30 1234567",
      "phone|Phone number: 0171 2345678",
      "iban|Bank account number (IBAN): DE89 3704 0044 0532 0130 00",
      "iban|Bank account number (IBAN): GB29 NWBK 6016 1331 9268 19",
      "phone|Phone number: +44 20 7946 0958",
      "phone|Phone number: 030 98765432",
      "url|Web address: www.example.org/jane",
      "handle|Username: @jane_roe",
      "document|Private screen or document: Invoice",
      "document|Private screen or document: Inbox",
      "document|Private screen or document: Password",
  };
  std::sort(items.begin(), items.end());
  return items;
}();

class ChatScreenshot : public ::testing::TestWithParam<const char*> {};

// Light text on a dark page or dark bubbles is read as well as dark text on a
// light page, and where several readings find the same item it is reported once.
TEST_P(ChatScreenshot, GivesEachOfItsTwelveItemsOnce) {
  const StepFindings text = read_text(GetParam());
  EXPECT_TRUE(text.scanned);
  EXPECT_EQ(sorted_kinds_and_labels(text.findings), kChatItems);
  for (const auto& f : text.findings) {
    ASSERT_TRUE(f.region) << f.label;
    EXPECT_LT(f.region->h, 0.06f) << f.label;  // one line of 15-pixel text on a 640-pixel screen
  }
}

INSTANTIATE_TEST_SUITE_P(LightAndDarkMode, ChatScreenshot,
                         ::testing::Values("chat-light.png",       // white page, light bubbles
                                           "chat-dark.png",        // true-black page, dark-blue sent bubbles
                                           "chat-dark-grey.png"),  // dark-grey page, bright-blue sent bubbles
                         [](const auto& case_info) {
                           std::string name = case_info.param;
                           name = name.substr(0, name.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The picture at twice its size, each new pixel interpolated between its four
// nearest (as a screenshot taken at 200 % scale shows the same screen).
GrayImage twice_the_size(const GrayImage& img) {
  GrayImage out{img.width * 2, img.height * 2, std::vector<std::uint8_t>(std::size_t(img.width) * img.height * 4)};
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const float fx = std::max(0.0f, (x + 0.5f) / 2 - 0.5f), fy = std::max(0.0f, (y + 0.5f) / 2 - 0.5f);
      const std::uint32_t x0 = std::uint32_t(fx), y0 = std::uint32_t(fy);
      const std::uint32_t x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
      const float ax = fx - float(x0), ay = fy - float(y0);
      const float top = img.row(y0)[x0] * (1 - ax) + img.row(y0)[x1] * ax;
      const float bottom = img.row(y1)[x0] * (1 - ax) + img.row(y1)[x1] * ax;
      out.pixels[std::size_t(y) * out.width + x] = static_cast<std::uint8_t>(top * (1 - ay) + bottom * ay + 0.5f);
    }
  return out;
}

// At 200 % the bubbles' text is bolder and a strip of the black page lies close
// under it: the text, not the strip, is what stands out.
TEST(ChatScreenshotAtTwiceTheSize, GivesEachOfItsTwelveItemsOnce) {
  for (const char* name : {"chat-dark.png", "chat-dark-grey.png"}) {
    const GrayImage img = twice_the_size(load_gray(fixture(name)));
    const StepFindings text = scan_text(img.view(), picture_engines(), testing::kAmpleStepTime);
    EXPECT_TRUE(text.scanned) << name;
    EXPECT_EQ(sorted_kinds_and_labels(text.findings), kChatItems) << name;
  }
}

// A white plate set in a dark car: the automatic page layout takes the car for a
// picture and finds no text in it.
struct Plate {
  const char* picture;
  const char* finding;
};

class PlateOnACar : public ::testing::TestWithParam<Plate> {};

TEST_P(PlateOnACar, IsFoundAndNothingElse) {
  const StepFindings text = read_text(GetParam().picture);
  EXPECT_TRUE(text.scanned);
  ASSERT_EQ(sorted_kinds_and_labels(text.findings), std::vector<std::string>{GetParam().finding});
  // The plate sits below the middle of the picture, in its middle third.
  const Region& box = *text.findings[0].region;
  EXPECT_GT(box.x, 0.33f);
  EXPECT_LT(box.x + box.w, 0.67f);
  EXPECT_GT(box.y, 0.55f);
  EXPECT_LT(box.y + box.h, 0.7f);
}

INSTANTIATE_TEST_SUITE_P(TextOnObjects, PlateOnACar,
                         ::testing::Values(
                             // a messenger's copy
                             Plate{"car-plate-1280.jpg", "plate|Possible licence plate: AB12 CDE"},
                             // bold lettering beside the EU strip, text about 57 pixels tall
                             Plate{"car-plate-de-2000.jpg", "plate|Possible licence plate: B-MW 1234"}),
                         [](const auto& case_info) {
                           return std::string(case_info.index == 0 ? "british_1280" : "german_2000");
                         });

// A German plate close up (400 x 86 at x 120, y 77 of 640 x 240) with the blue EU
// band at its left (x 126 to 164) holding a white "D": the recogniser reads the
// band as a letter glued to the district code ("BB-MW 1234") unless it is looked
// for. The same plate without its band reads as it did.
struct PlateCloseUp {
  const char* picture;
  const char* finding;
};

class PlateWithItsBand : public ::testing::TestWithParam<PlateCloseUp> {};

TEST_P(PlateWithItsBand, IsReadWithoutTheBand) {
  const StepFindings text = read_text(GetParam().picture);
  EXPECT_TRUE(text.scanned);
  ASSERT_EQ(sorted_kinds_and_labels(text.findings), std::vector<std::string>{GetParam().finding});
  ASSERT_TRUE(text.findings[0].region);
  // The plate's text, not its band: from its first letter (x 178) on, to its last (x 504).
  const Region& box = *text.findings[0].region;
  EXPECT_GT(box.x, 160.0f / 640);
  EXPECT_LT(box.x, 180.0f / 640);
  EXPECT_GT(box.x + box.w, 500.0f / 640);
}

INSTANTIATE_TEST_SUITE_P(TextOnObjects, PlateWithItsBand,
                         ::testing::Values(PlateCloseUp{"plate-de-band.jpg", "plate|Possible licence plate: B-MW 1234"},
                                           PlateCloseUp{"plate-de-no-band.jpg",
                                                        "plate|Possible licence plate: B-MW 1234"}),
                         [](const auto& case_info) {
                           return std::string(case_info.index == 0 ? "eu_band" : "no_band");
                         });

// A photo-like picture of a given mean level: a diagonal gradient with camera grain.
GrayImage grainy_gradient(std::uint32_t w, std::uint32_t h, int from, int to, unsigned seed) {
  GrayImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      img.pixels[std::size_t(y) * w + x] = static_cast<std::uint8_t>(from + (to - from) * int(x + y) / int(w + h));
  testing::add_sensor_noise(img, 6.0, seed);
  return img;
}

// Nothing is invented: every reading of a picture without text, the readings
// for dark pictures included, finds nothing.
TEST(TextOnObjects, PicturesWithoutTextGiveNoTextFinding) {
  const std::vector<std::pair<std::string, GrayImage>> pictures = {
      {"face.jpg", load_gray(fixture("face.jpg"))},
      {"exif-all.jpg (plain gradient)", load_gray(fixture("exif-all.jpg"))},
      {"light grainy gradient", grainy_gradient(1200, 900, 150, 220, 1)},
      {"dark grainy gradient (a night photo)", grainy_gradient(1200, 900, 10, 90, 2)},
  };
  for (const auto& [name, img] : pictures) {
    ASSERT_GT(img.width, 0u) << name;
    const StepFindings text = scan_text(img.view(), picture_engines(), testing::kAmpleStepTime);
    EXPECT_TRUE(text.scanned) << name;
    EXPECT_EQ(sorted_kinds_and_labels(text.findings), std::vector<std::string>{}) << name;
  }
}

// The recogniser splits the address after the dot of its first name, the gap
// there less than the line's word space: the address is found whole, its box
// from the first name on.
TEST(TextReadings, AddressSplitAtItsDotIsFoundWhole) {
  const StepFindings text = read_text("address-split-at-dot.png");
  EXPECT_TRUE(text.scanned);
  EXPECT_EQ(sorted_kinds_and_labels(text.findings),
            std::vector<std::string>{"email|Email address: max.mustermann@example.de"});
  ASSERT_EQ(text.findings.size(), 1u);
  ASSERT_TRUE(text.findings[0].region);
  const Region& box = *text.findings[0].region;
  EXPECT_LT(box.x, 200.0f / 800);  // "max." lies over x = 150 to 220 of 800, "mustermann" from 228
  EXPECT_GT(box.x + box.w, 600.0f / 800);
}

}  // namespace
}  // namespace lomarin::picture
