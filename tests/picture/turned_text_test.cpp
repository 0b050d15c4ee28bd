// Text photographed at an angle: notes turned either way and a letter in
// perspective (tools/make-picture-fixtures.sh), read by the text step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "bounded_run.hpp"
#include "fixture_images.hpp"
#include "picture/engine_process.hpp"
#include "picture/pixel_scans.hpp"

namespace lomarin::picture {
namespace {

using ::testing::Contains;
using testing::fixture;
using testing::load_gray;
using ::testing::UnorderedElementsAre;

std::vector<std::string> kinds_and_labels(const std::vector<FindingDraft>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.kind + "|" + f.label);
  return out;
}

const FindingDraft* of_kind(const std::vector<FindingDraft>& found, const std::string& kind) {
  for (const auto& f : found)
    if (f.kind == kind) return &f;
  return nullptr;
}

// The note (960 x 640, drawn straight) lies turned about its centre in the
// middle of the 1280 x 960 photo. Where each item's words are on the straight
// note, as centres: the e-mail address, the phone number's three words, the web
// address and the handle.
struct Item {
  const char* kind;
  double x, y;
};
constexpr Item kNoteItems[] = {{"email", 366, 210}, {"phone", 291, 307.5}, {"url", 342, 410}, {"handle", 300.5, 510.5}};

TEST(ScanTurnedText, NoteTurnedEitherWayGivesEveryItemWhereItIs) {
  const struct {
    const char* name;
    double degrees;  // clockwise on the screen
  } notes[] = {{"note-turned-cw6.jpg", 6},  // read in part as it lies, the e-mail address misread
               {"note-turned-cw10.jpg", 10},
               {"note-turned-ccw10.jpg", -10},
               {"note-turned-cw15.jpg", 15},
               {"note-turned-ccw15.jpg", -15}};
  for (const auto& note : notes) {
    const testing::GrayImage img = load_gray(fixture(note.name));
    ASSERT_EQ(img.width, 1280u) << note.name;
    const StepFindings text = scan_text(img.view(), picture_engines(), testing::kAmpleStepTime);
    EXPECT_TRUE(text.scanned) << note.name;
    EXPECT_THAT(kinds_and_labels(text.findings),
                UnorderedElementsAre("email|Email address: jane.roe@example.com", "phone|Phone number: +49 30 1234567",
                                     "url|Web address: www.example.org/jane", "handle|Username: @jane_roe42"))
        << note.name;
    const double a = note.degrees * std::numbers::pi / 180;
    for (const Item& item : kNoteItems) {
      const FindingDraft* f = of_kind(text.findings, item.kind);
      if (!f) continue;  // reported above
      ASSERT_TRUE(f->region) << note.name << " " << item.kind;
      const double dx = item.x - 480, dy = item.y - 320;
      const double ex = 640 + dx * std::cos(a) - dy * std::sin(a), ey = 480 + dx * std::sin(a) + dy * std::cos(a);
      EXPECT_NEAR((f->region->x + f->region->w / 2) * 1280, ex, 20) << note.name << " " << item.kind;
      EXPECT_NEAR((f->region->y + f->region->h / 2) * 960, ey, 20) << note.name << " " << item.kind;
    }
  }
}

// As the letter lies, its e-mail address and phone number are read in pieces on
// lines of their own, and neither is found.
TEST(ScanTurnedText, LetterInPerspectiveGivesItsAddressAndPhone) {
  const testing::GrayImage img = load_gray(fixture("letter-perspective.jpg"));
  ASSERT_GT(img.width, 0u);
  const StepFindings text = scan_text(img.view(), picture_engines(), testing::kAmpleStepTime);
  EXPECT_TRUE(text.scanned);
  const std::vector<std::string> found = kinds_and_labels(text.findings);
  EXPECT_THAT(found, Contains("email|Email address: jane.roe@example.com"));
  EXPECT_THAT(found, Contains("phone|Phone number: +49 30 1234567"));
  // The address block is in the letter's upper left, on the left half of the
  // photo.
  const FindingDraft* email = of_kind(text.findings, "email");
  ASSERT_TRUE(email && email->region);
  EXPECT_LT(email->region->x + email->region->w, 0.6f);
  EXPECT_LT(email->region->y + email->region->h, 0.3f);
}

}  // namespace
}  // namespace lomarin::picture
