#include "picture/text_rules.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace lomarin::picture {
namespace {

// A line of words laid out left to right, each 0.1 wide, so regions are easy to read.
OcrLine line_of(std::vector<std::string> words, float y = 0.5f) {
  OcrLine line;
  float x = 0.0f;
  for (auto& w : words) {
    line.push_back({std::move(w), Region{x, y, 0.1f, 0.05f}});
    x += 0.125f;
  }
  return line;
}

std::vector<std::string> labels_of(const std::vector<FindingDraft>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.kind + "|" + f.label);
  return out;
}

class TextRulesTest : public ::testing::Test {
 protected:
  std::vector<FindingDraft> match(std::vector<std::string> words) {
    return match_text_rules(line_of(std::move(words)), rules);
  }
  std::vector<TextRule> rules = compile_text_rules();
};

TEST_F(TextRulesTest, RulesComeInMatchingOrderWithTheirTexts) {
  ASSERT_EQ(rules.size(), 7u);
  const char* kinds[] = {"email", "iban", "phone", "url", "handle", "plate", "document"};
  const char* severities[] = {"exposed", "exposed", "exposed", "attention", "attention", "attention", "attention"};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(rules[i].kind, kinds[i]);
    EXPECT_EQ(rules[i].severity, severities[i]);
  }
  EXPECT_EQ(rules[1].label, "Bank account number (IBAN)");
  EXPECT_EQ(rules[6].detail, "Words that often appear in inboxes, bills and account pages.");
}

struct Case {
  const char* name;
  std::vector<std::string> words;
  std::vector<std::string> expected;  // "kind|label", in finding order
};

TEST_F(TextRulesTest, WordListsGiveExactlyTheirFindings) {
  const std::vector<Case> cases = {
      {"phone across words", {"Call", "+49", "30", "1234567"}, {"phone|Phone number: +49 30 1234567"}},
      {"eight digits are too few", {"12", "34", "56", "78"}, {}},
      {"nine digits are enough", {"12", "34", "56", "789"}, {"phone|Phone number: 12 34 56 789"}},
      {"IBAN in groups, word in front",
       {"IBAN", "DE89", "3704", "0044", "0532", "0130", "00"},
       {"iban|Bank account number (IBAN): DE89 3704 0044 0532 0130 00", "document|Private screen or document: IBAN"}},
      {"IBAN without spaces", {"GB82WEST12345698765432"}, {"iban|Bank account number (IBAN): GB82WEST12345698765432"}},
      {"e-mail with a trailing full stop", {"write", "to", "jane.doe@example.com."},
       {"email|Email address: jane.doe@example.com"}},
      {"e-mail in capitals", {"JANE@EXAMPLE.ORG"}, {"email|Email address: JANE@EXAMPLE.ORG"}},
      {"handle after a space", {"follow", "@jane_doe"}, {"handle|Username: @jane_doe"}},
      {"handle at the start", {"@someone", "says"}, {"handle|Username: @someone"}},
      {"no handle inside a word", {"x@abc"}, {}},
      {"handle too short", {"@ab"}, {}},
      {"web address runs to the next space", {"see", "https://example.org/a?b=c,", "now"},
       {"url|Web address: https://example.org/a?b=c,"}},
      {"www address", {"WWW.Example.net/shop"}, {"url|Web address: WWW.Example.net/shop"}},
      {"plate with a hyphen", {"B-MW", "1234"}, {"plate|Possible licence plate: B-MW 1234"}},
      {"plate of the other shape", {"AB12", "CDE"}, {"plate|Possible licence plate: AB12 CDE"}},
      {"account number in any case", {"ACCOUNT", "number"}, {"document|Private screen or document: ACCOUNT number"}},
      {"inbox", {"Posteingang", "(3)"}, {"document|Private screen or document: Posteingang"}},
      {"two phone numbers", {"030", "1234", "5678", "or", "030", "8765", "4321"},
       {"phone|Phone number: 030 1234 5678", "phone|Phone number: 030 8765 4321"}},
      {"nothing to find", {"A", "quiet", "afternoon"}, {}},
      {"empty line", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(labels_of(match(c.words)), c.expected) << c.name;
  }
}

// Word characters are Unicode letters, marks, decimal digits and connector
// punctuation; \d is any decimal digit; (?i) folds by Unicode simple case folding.
TEST_F(TextRulesTest, UnicodeWordBoundariesAndClasses) {
  const std::vector<Case> cases = {
      {"letter before the address", {"\xC3\xB1john@example.com"}, {}},
      {"combining mark before the address", {"x\xCC\x81john@example.com"}, {}},
      {"connector punctuation before the address", {"\xE2\x80\xBFjohn@example.com"}, {}},
      {"non-word symbol before the address", {"\xE2\x86\x92john@example.com"},
       {"email|Email address: john@example.com"}},
      {"letter after the top-level name", {"john@example.com\xC3\xA9"}, {}},
      {"Kelvin sign folds to k", {"\xE2\x84\xAA" "ate@example.com"},
       {"email|Email address: \xE2\x84\xAA" "ate@example.com"}},
      // Arabic-Indic digits match \d, but the phone rule counts ASCII digits only.
      {"other digits are not counted", {"\xD9\xA0\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8"},
       {}},
      {"ideographic space separates a handle", {"\xE3\x80\x80@tanaka_t"}, {"handle|Username: @tanaka_t"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(labels_of(match(c.words)), c.expected) << c.name;
  }
}

TEST_F(TextRulesTest, PhoneDigitsOfAnIbanAreNotReportedAgain) {
  auto found = match({"DE89", "3704", "0044", "0532", "0130", "00", "call", "0301234567"});
  EXPECT_EQ(labels_of(found), (std::vector<std::string>{"iban|Bank account number (IBAN): DE89 3704 0044 0532 0130 00",
                                                       "phone|Phone number: 0301234567"}));
}

TEST_F(TextRulesTest, RegionIsTheUnionOfTheMatchedWordsBoxes) {
  OcrLine line = {
      {"Call", {0.05f, 0.40f, 0.10f, 0.05f}},
      {"+49", {0.20f, 0.38f, 0.06f, 0.06f}},
      {"30", {0.30f, 0.41f, 0.04f, 0.05f}},
      {"1234567", {0.40f, 0.39f, 0.15f, 0.08f}},
  };
  auto found = match_text_rules(line, rules);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(found[0].region.has_value());
  const Region r = *found[0].region;
  EXPECT_FLOAT_EQ(r.x, 0.20f);
  EXPECT_FLOAT_EQ(r.y, 0.38f);
  EXPECT_FLOAT_EQ(r.x + r.w, 0.55f);
  EXPECT_FLOAT_EQ(r.y + r.h, 0.47f);
  EXPECT_EQ(found[0].detail, "Readable in the picture.");
  EXPECT_EQ(found[0].severity, "exposed");
}

TEST_F(TextRulesTest, HandleRegionCoversOnlyTheHandleWord) {
  auto found = match({"follow", "@jane_doe"});
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(found[0].region);
  EXPECT_FLOAT_EQ(found[0].region->x, 0.125f);
  EXPECT_FLOAT_EQ(found[0].region->w, 0.1f);
}

TEST_F(TextRulesTest, WordsSplitOverTwoLinesDoNotMatchTogether) {
  EXPECT_TRUE(match_text_rules(line_of({"Account"}), rules).empty());
  EXPECT_TRUE(match_text_rules(line_of({"number"}, 0.6f), rules).empty());
}

TEST_F(TextRulesTest, CollectWordBoxesUsesHalfOpenOverlap) {
  OcrLine words = line_of({"ab", "cd", "ef"});
  std::vector<std::pair<std::size_t, std::size_t>> spans = {{0, 2}, {3, 5}, {6, 8}};
  EXPECT_EQ(collect_word_boxes(words, spans, 2, 3).size(), 0u);  // only the space between
  EXPECT_EQ(collect_word_boxes(words, spans, 1, 4).size(), 2u);
  EXPECT_EQ(collect_word_boxes(words, spans, 0, 8).size(), 3u);
}

TEST_F(TextRulesTest, LongHostileLineStaysBounded) {
  // A long run of digits and separators: the search ends and finds one phone number.
  std::string digits;
  for (int i = 0; i < 4000; ++i) digits += "1 ";
  digits += "1";
  auto found = match({digits});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, "phone");
}

// A search the engine gives up on (a limit, or its own failure) is never taken
// for the end of the line: the caller learns that the rest was not searched.
TEST_F(TextRulesTest, SearchStoppedByALimitIsReportedNotSilent) {
  // Digits with no word boundary in them before a phone number: each start costs
  // the length of the run before the search can move on.
  const std::string line = std::string(3000, '1') + "a call +49 30 1234567";
  const TextRule& phone = rules[2];
  ASSERT_EQ(phone.kind, "phone");

  bool complete = false;
  const auto found = rule_matches(phone, line, &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(line.substr(found[0].first, found[0].second - found[0].first), "+49 30 1234567");

  // The same search held to a budget it cannot finish in.
  const auto cut = rule_matches(phone, line, &complete, MatchLimits{2, 2});
  EXPECT_FALSE(complete);
  EXPECT_TRUE(cut.empty());

  // A whole line searched is complete, whether or not anything matched.
  EXPECT_EQ(match_text_rules(line_of({"nothing", "here"}), rules, &complete).size(), 0u);
  EXPECT_TRUE(complete);
  EXPECT_EQ(match_text_rules(line_of({std::string(3000, '1') + "a", "+49", "30", "1234567"}), rules, &complete).size(),
            1u);
  EXPECT_TRUE(complete);
}

}  // namespace
}  // namespace lomarin::picture
