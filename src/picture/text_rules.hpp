// The seven text rules run over each recognised line: e-mail addresses, IBANs,
// phone numbers, web addresses, @handles, licence plates and words of private
// screens. Earlier rules, and earlier matches of one rule, claim their part of the
// line; a later match that overlaps a claimed part is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "picture/finding_draft.hpp"

namespace lomarin::picture {

// One recognised word and its box as fractions of the recognition size.
struct OcrWord {
  std::string text;  // UTF-8
  Region box;
};
using OcrLine = std::vector<OcrWord>;

struct CompiledPattern;  // a PCRE2 program, released with the rule

struct TextRule {
  std::string kind;
  std::string label;
  std::string detail;
  std::string severity;
  std::shared_ptr<const CompiledPattern> pattern;
};

// The rule patterns as they read (leftmost-first alternation, Unicode \d, \s and
// \b, `(?i)` by simple case folding), in matching order.
extern const char* const kTextRulePatterns[7];

// Compiles the seven rules in matching order. The patterns are fixed; a pattern
// that does not compile is a programming fault and ends the process.
std::vector<TextRule> compile_text_rules();

// What the regular-expression engine may spend on one search. The defaults are
// the engine's largest: the rules' cost grows with the line, and a search that
// stops at a limit would leave the rest of the line unread.
struct MatchLimits {
  std::uint32_t match = 0xFFFFFFFFu;
  std::uint32_t depth = 0xFFFFFFFFu;
};

// Byte ranges [start, end) of the successive leftmost non-overlapping matches of
// `rule` in `text` (valid UTF-8). `complete`, when given, is set to false when
// the engine stopped before the end of the text (a limit or another failure):
// then later matches may be missing.
std::vector<std::pair<std::size_t, std::size_t>> rule_matches(const TextRule& rule, std::string_view text,
                                                              bool* complete = nullptr,
                                                              const MatchLimits& limits = {});

// The boxes of the words whose span overlaps [start, end), in word order.
std::vector<Region> collect_word_boxes(const OcrLine& words,
                                            const std::vector<std::pair<std::size_t, std::size_t>>& spans,
                                            std::size_t start, std::size_t end);

// The findings of one line, in rule order and then match order. `complete`, when
// given, is set to false when a rule could not search the whole line.
std::vector<FindingDraft> match_text_rules(const OcrLine& line, const std::vector<TextRule>& rules,
                                           bool* complete = nullptr);

}  // namespace lomarin::picture
