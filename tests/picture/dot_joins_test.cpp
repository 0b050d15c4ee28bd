#include "picture/dot_joins.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lomarin::picture {
namespace {

// Words laid on one line, 20 pixels tall, from x = 10: each its text and the gap
// before the next.
std::vector<LineWord> laid_out(const std::vector<std::pair<std::string, int>>& words) {
  std::vector<LineWord> line;
  int x = 10;
  for (const auto& [text, gap_after] : words) {
    const int width = 12 * static_cast<int>(text.size());
    line.push_back({text, x, 100, x + width, 120});
    x += width + gap_after;
  }
  return line;
}

std::vector<std::string> texts(const std::vector<LineWord>& line) {
  std::vector<std::string> out;
  for (const auto& w : line) out.push_back(w.text);
  return out;
}

struct JoinCase {
  const char* what;
  std::vector<std::pair<std::string, int>> words;
  std::vector<std::string> read;
};

class JoinSplitAtDots : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinSplitAtDots, OnlyAGapNarrowerThanAWordSpaceIsJoined) {
  const JoinCase& c = GetParam();
  std::vector<LineWord> line = laid_out(c.words);
  join_words_split_at_dots(line);
  EXPECT_EQ(texts(line), c.read) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinSplitAtDots,
    ::testing::Values(
        JoinCase{"an address split after its first name's dot",
                 {{"E-Mail:", 10}, {"max.", 4}, {"mustermann@example.de", 0}},
                 {"E-Mail:", "max.mustermann@example.de"}},
        JoinCase{"a sentence's end before an address, a word space after it",
                 {{"Write", 10}, {"to", 10}, {"me.", 11}, {"jane@example.com", 0}},
                 {"Write", "to", "me.", "jane@example.com"}},
        JoinCase{"a gap of 60 % of the word space is a space",
                 {{"Mail:", 10}, {"max.", 6}, {"mustermann@example.de", 0}},
                 {"Mail:", "max.", "mustermann@example.de"}},
        JoinCase{"two words alone: no word space to measure by",
                 {{"max.", 2}, {"mustermann@example.de", 0}},
                 {"max.", "mustermann@example.de"}},
        JoinCase{"a narrow gap not after a dot", {{"Mail:", 10}, {"max", 2}, {"mustermann", 0}},
                 {"Mail:", "max", "mustermann"}},
        JoinCase{"a lone dot or an ellipsis is not a word's dot",
                 {{"see", 10}, {"...", 2}, {"next", 10}, {".", 2}, {"page", 0}},
                 {"see", "...", "next", ".", "page"}},
        JoinCase{"a web address split twice",
                 {{"See", 12}, {"www.", 3}, {"example.", 3}, {"org/jane", 0}},
                 {"See", "www.example.org/jane"}},
        JoinCase{"the next word begins with a mark, not a letter",
                 {{"Call", 10}, {"Inc.", 2}, {"(030)", 0}},
                 {"Call", "Inc.", "(030)"}}),
    [](const auto& case_info) { return "case" + std::to_string(case_info.index); });

// The joined word's box covers both words.
TEST(JoinSplitAtDots, JoinedWordTakesBothBoxes) {
  std::vector<LineWord> line = {{"E-Mail:", 10, 50, 80, 70}, {"max.", 90, 54, 130, 70}, {"roe@x.de", 133, 48, 230, 74}};
  join_words_split_at_dots(line);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[1].text, "max.roe@x.de");
  EXPECT_EQ(line[1].left, 90);
  EXPECT_EQ(line[1].top, 48);
  EXPECT_EQ(line[1].right, 230);
  EXPECT_EQ(line[1].bottom, 74);
}

}  // namespace
}  // namespace lomarin::picture
