#include "picture/text_merge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lomarin::picture {
namespace {

FindingDraft found(const std::string& kind, const std::string& read, Region box) {
  return {kind, kind + ": " + read, "", "", box};
}

std::vector<std::string> labels_of(const std::vector<FindingDraft>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.label);
  return out;
}

constexpr Region kLine{0.1f, 0.2f, 0.5f, 0.04f};
constexpr Region kSameLineReadAgain{0.105f, 0.205f, 0.48f, 0.04f};
constexpr Region kPartOfLine{0.4f, 0.2f, 0.2f, 0.04f};
constexpr Region kNextLine{0.1f, 0.3f, 0.5f, 0.04f};
constexpr Region kTouching{0.59f, 0.2f, 0.3f, 0.04f};  // shares a sliver with kLine

struct MergeCase {
  const char* what;
  std::vector<std::vector<FindingDraft>> readings;
  std::vector<std::string> kept;
};

class MergeReadings : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeReadings, OneFindingStandsForTheSameWords) {
  const MergeCase& c = GetParam();
  EXPECT_EQ(labels_of(merge_text_readings(c.readings, compile_text_rules())), c.kept) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeReadings,
    ::testing::Values(MergeCase{"the same item read twice",
                                {{found("email", "jane@example.com", kLine)},
                                 {found("email", "jane@example.com", kSameLineReadAgain)}},
                                {"email: jane@example.com"}},
                      MergeCase{"the fuller reading stands, in the first one's place",
                                {{found("iban", "GB29 NWBK 6016 1331 9268 1", kLine),
                                  found("phone", "030 98765432", kNextLine)},
                                 {found("iban", "GB29 NWBK 6016 1331 9268 19", kSameLineReadAgain)}},
                                {"iban: GB29 NWBK 6016 1331 9268 19", "phone: 030 98765432"}},
                      MergeCase{"of one rule and equally full, the earlier reading stands",
                                {{found("plate", "AB12 CDE", kLine)}, {found("plate", "AB12 CDF", kSameLineReadAgain)}},
                                {"plate: AB12 CDE"}},
                      MergeCase{"an earlier rule stands over a later one on the same words, as the claims in a line go",
                                {{found("phone", "3704 0044 0532 0130 00", kPartOfLine)},
                                 {found("iban", "DE89 3704 0044 0532 0130 00", kLine)}},
                                {"iban: DE89 3704 0044 0532 0130 00"}},
                      MergeCase{"a later rule does not stand over an earlier one",
                                {{found("iban", "DE89 3704 0044 0532 0130 00", kLine)},
                                 {found("phone", "3704 0044 0532 0130 00", kPartOfLine)}},
                                {"iban: DE89 3704 0044 0532 0130 00"}},
                      MergeCase{"one fuller reading stands for two partial ones of another reading",
                                {{found("phone", "+49 30", kLine), found("phone", "1234567 or 0171", kPartOfLine)},
                                 {found("iban", "DE89 3704 0044 0532 0130 00", kSameLineReadAgain)}},
                                {"iban: DE89 3704 0044 0532 0130 00"}},
                      MergeCase{"items in other places are all kept, those only one reading found too",
                                {{found("email", "jane@example.com", kLine)},
                                 {found("email", "joe@example.com", kNextLine), found("handle", "@jane", kTouching)}},
                                {"email: jane@example.com", "email: joe@example.com", "handle: @jane"}},
                      MergeCase{"findings of one reading are never merged with each other",
                                {{found("document", "Invoice", kLine), found("document", "Inbox", kSameLineReadAgain)}},
                                {"document: Invoice", "document: Inbox"}}),
    [](const auto& case_info) { return "case" + std::to_string(case_info.index); });

TEST(SamePlace, FindingsWithoutARegionAreNeverTheSame) {
  FindingDraft a = found("email", "a@b.cd", kLine);
  FindingDraft b = a;
  b.region.reset();
  EXPECT_TRUE(same_place(a, a));
  EXPECT_FALSE(same_place(a, b));
  EXPECT_FALSE(same_place(b, b));
}

}  // namespace
}  // namespace lomarin::picture
