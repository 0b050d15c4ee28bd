// The text findings of several readings of one picture (the recogniser's passes)
// merged into one list: where readings found the same words, one finding stands
// for them. Within a reading the rules' claims already keep one finding for a
// stretch of a line; across readings the lines differ (a pass may split a line
// or misread a character), so findings are matched by where they are.
#pragma once

#include <vector>

#include "picture/finding_draft.hpp"
#include "picture/text_rules.hpp"

namespace lomarin::picture {

// Whether two findings cover the same place: their boxes share at least this part
// of the smaller one. Neighbouring words' boxes touch or barely overlap; two
// readings of the same words overlap almost wholly.
inline constexpr float kSameWordsOverlap = 0.3f;

bool same_place(const FindingDraft& a, const FindingDraft& b);

// `readings[i]` holds the findings of reading i, in order; the first reading
// comes first. A finding that covers the same place as findings of other
// readings is kept once: the finding of the earlier rule (`rules`' order, as
// the claims within a line go), and of one rule the fuller reading (more
// characters read after the label's colon), the earlier reading on a tie. The
// kept finding takes the place of the first it stands for; findings of one
// reading are never merged with each other.
std::vector<FindingDraft> merge_text_readings(const std::vector<std::vector<FindingDraft>>& readings,
                                              const std::vector<TextRule>& rules);

}  // namespace lomarin::picture
