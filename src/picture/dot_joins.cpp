#include "picture/dot_joins.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace lomarin::picture {

namespace {

bool letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (static_cast<unsigned char>(c) >= 0x80);  // a letter beyond ASCII
}

// A word that ends in one dot after a letter or digit: "max.", not "..." or ".".
bool ends_in_dot(const std::string& word) {
  return word.size() >= 2 && word.back() == '.' && letter_or_digit(word[word.size() - 2]);
}

}  // namespace

void join_words_split_at_dots(std::vector<LineWord>& line) {
  if (line.size() < 3) return;  // a join needs a gap beside it to measure by
  std::vector<int> gaps(line.size() - 1);
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    gaps[i] = line[i + 1].left - line[i].right;
    if (gaps[i] < 0) return;  // words out of order or overlapping: nothing to measure
  }
  std::vector<LineWord> out;
  out.reserve(line.size());
  out.push_back(line[0]);
  for (std::size_t i = 1; i < line.size(); ++i) {
    const LineWord& next = line[i];
    bool join = ends_in_dot(out.back().text) && !next.text.empty() && letter_or_digit(next.text.front());
    if (join) {
      int widest_other = 0;
      for (std::size_t k = 0; k < gaps.size(); ++k)
        if (k != i - 1) widest_other = std::max(widest_other, gaps[k]);
      join = static_cast<float>(gaps[i - 1]) < kDotGapOfWordSpace * static_cast<float>(widest_other);
    }
    if (!join) {
      out.push_back(next);
      continue;
    }
    LineWord& held = out.back();
    held.text += next.text;
    held.top = std::min(held.top, next.top);
    held.bottom = std::max(held.bottom, next.bottom);
    held.right = std::max(held.right, next.right);
  }
  line = std::move(out);
}

}  // namespace lomarin::picture
