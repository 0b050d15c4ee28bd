/*
 * Merges the text findings of several readings of one picture into one list. `merge_text_readings`
 * walks the readings in order and, for each finding, gathers the kept findings of other readings
 * that `same_place` matches. `beats` then decides by the rule's rank in `rules` and, for one rule,
 * by the characters read after the label's colon. `Kept` carries each finding's reading index, so
 * findings of one reading are never matched with each other.
 */
#include "picture/text_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace lomarin::picture {

namespace {

// The reading index is what lets a later finding of the same reading sit beside this one instead
// of competing with it.
struct Kept {
  FindingDraft finding;
  std::size_t reading;
};

// A kind not among the rules ranks as `rules.size()`, after every listed kind, so it loses to any
// of them.
std::size_t rule_rank(const std::vector<TextRule>& rules, const std::string& kind) {
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (rules[i].kind == kind) return i;
  return rules.size();
}

// The characters read: the label after its colon, without spaces.
std::size_t characters_read(const FindingDraft& f) {
  // A label without ": " counts all of its non-space characters.
  const std::size_t colon = f.label.find(": ");
  const std::string_view read =
      colon == std::string::npos ? std::string_view(f.label) : std::string_view(f.label).substr(colon + 2);
  return static_cast<std::size_t>(std::count_if(read.begin(), read.end(), [](char c) { return c != ' '; }));
}

// Whether `challenger` should stand instead of `held` (held was kept first).
bool beats(const FindingDraft& challenger, const FindingDraft& held, const std::vector<TextRule>& rules) {
  const std::size_t a = rule_rank(rules, challenger.kind), b = rule_rank(rules, held.kind);
  // Example: a held "phone" (rank 2) loses to a challenging "iban" (rank 1). With equal ranks the
  // challenger needs strictly more characters, so a tie keeps the earlier reading.
  if (a != b) return a < b;
  return characters_read(challenger) > characters_read(held);
}

}  // namespace

bool same_place(const FindingDraft& a, const FindingDraft& b) {
  // A finding without a box never matches another, so it is always kept.
  if (!a.region || !b.region) return false;
  const Region& p = *a.region;
  const Region& q = *b.region;
  const float w = std::min(p.x + p.w, q.x + q.w) - std::max(p.x, q.x);
  const float h = std::min(p.y + p.h, q.y + q.h) - std::max(p.y, q.y);
  if (w <= 0 || h <= 0) return false;
  const float smaller = std::min(p.w * p.h, q.w * q.h);
  // Example: areas 0.01 and 0.02 sharing 0.004 match, since 0.004 ≥ 0.3 × 0.01. A zero-area box
  // never matches.
  return smaller > 0 && w * h >= kSameWordsOverlap * smaller;
}

std::vector<FindingDraft> merge_text_readings(const std::vector<std::vector<FindingDraft>>& readings,
                                              const std::vector<TextRule>& rules) {
  std::vector<Kept> kept;
  for (std::size_t r = 0; r < readings.size(); ++r) {
    for (const FindingDraft& f : readings[r]) {
      std::vector<std::size_t> same;
      for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i].reading != r && same_place(kept[i].finding, f)) same.push_back(i);
      if (same.empty()) {
        kept.push_back({f, r});
        continue;
      }
      // The new finding must beat every finding it matches; losing to one drops it.
      const bool stands =
          std::all_of(same.begin(), same.end(), [&](std::size_t i) { return beats(f, kept[i].finding, rules); });
      if (!stands) continue;
      // `same` is ascending, so the new finding takes the earliest slot, and erasing the rest from
      // the back keeps the remaining indices valid.
      kept[same.front()] = {f, r};
      for (std::size_t k = same.size(); k-- > 1;) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(same[k]));
    }
  }
  std::vector<FindingDraft> out;
  out.reserve(kept.size());
  for (Kept& k : kept) out.push_back(std::move(k.finding));
  return out;
}

}  // namespace lomarin::picture
