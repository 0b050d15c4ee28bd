// Words the recogniser split after a dot. The dot's small mark leaves a wide
// gap between the letters around it, and on a photographed line the recogniser
// may take it for a space: "max." and "mustermann@example.de" for one address.
// Such a gap is still clearly narrower than the line's word spaces.
#pragma once

#include <string>
#include <vector>

namespace lomarin::picture {

// A word of one line as the recogniser read it, its box in the pixels of the
// copy it was read on (the line's own axes): [left, right) x [top, bottom).
struct LineWord {
  std::string text;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// A gap after a dot narrower than this part of the widest other gap between
// the line's words is no space.
inline constexpr float kDotGapOfWordSpace = 0.6f;

// Joins each word that ends in a dot to the word after it, one word with both
// boxes' bounding box, where the next word begins with a letter or digit and
// the gap between them is narrower than `kDotGapOfWordSpace` of the widest
// other gap of the line. A line with no other gap, or whose words overlap, is
// left as it is: there is no word space to measure by.
void join_words_split_at_dots(std::vector<LineWord>& line);

}  // namespace lomarin::picture
