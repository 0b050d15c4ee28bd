/*
 * Compiles the fixed rule patterns with PCRE2 and runs them over one recognised line.
 * `compile_text_rules` pairs each pattern with its kind, label, detail and severity, rewriting \b,
 * \s and \d first. `match_text_rules` joins the line's words with single spaces and notes each
 * word's byte span. It runs each rule through `rule_matches` in turn and drops matches that
 * overlap an already claimed span. Each remaining match becomes a finding whose region is the
 * union of the boxes of the words it touches. Copies of a rule share one compiled program; each
 * search makes its own match data and match context.
 */
#include "picture/text_rules.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Must come before the header: it selects the 8-bit (UTF-8) code-unit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/utf8_text.hpp"

namespace lomarin::picture {

// Freed in the destructor, which runs once the last `TextRule` holding it is gone.
struct CompiledPattern {
  pcre2_code* code = nullptr;
  ~CompiledPattern() { pcre2_code_free(code); }
};

// Entry i pairs with `kRules[i]`, and this order is the matching order: earlier patterns claim
// text first.
const char* const kTextRulePatterns[7] = {
    R"((?i)\b[a-z0-9._%+-]+@[a-z0-9.-]+\.[a-z]{2,}\b)",
    R"(\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){3,7}(?: ?[A-Z0-9]{1,4})?\b)",
    R"((?:\+|\b00)?\d[\d ()/.-]{7,}\d\b)",
    R"((?i)\b(?:https?://|www\.)[^\s]+)",
    R"((?:^|\s)@[A-Za-z0-9_.]{3,30}\b)",
    R"(\b(?:[A-Z]{1,3}[- ][A-Z]{1,2} ?\d{1,4}[EH]?|[A-Z]{2}\d{2} ?[A-Z]{3})\b)",
    R"((?i)\b(?:password|passwort|inbox|posteingang|invoice|rechnung|iban|account number|kontonummer)\b)",
};

namespace {

struct RuleText {
  const char* kind;
  const char* label;
  const char* detail;
  const char* severity;
};

// Same order as `kTextRulePatterns`; `compile_text_rules` pairs the two by index.
constexpr RuleText kRules[7] = {
    {"email", "Email address", "Readable in the picture.", "exposed"},
    {"iban", "Bank account number (IBAN)", "Looks like an IBAN.", "exposed"},
    {"phone", "Phone number", "Readable in the picture.", "exposed"},
    {"url", "Web address", "May point to an account or place.", "attention"},
    {"handle", "Username", "An @handle that can be searched.", "attention"},
    {"plate", "Possible licence plate", "Text shaped like a number plate.", "attention"},
    {"document", "Private screen or document", "Words that often appear in inboxes, bills and account pages.",
     "attention"},
};

// Word characters: letters, marks, decimal digits and connector punctuation.
constexpr const char* kWordClass = R"([\p{L}\p{M}\p{Nd}\p{Pc}])";
// Unicode White_Space, written out so that it means exactly that set.
constexpr const char* kSpaceSet = R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// Rewrites \b, \s and \d into forms whose meaning does not depend on how the
// engine defines word characters and spaces.
std::string to_engine_syntax(std::string_view pattern) {
  const std::string word = kWordClass;
  // A boundary lies where a word character is behind and none ahead, or the reverse, with word
  // characters as `kWordClass` defines them.
  const std::string boundary =
      "(?:(?<=" + word + ")(?!" + word + ")|(?<!" + word + ")(?=" + word + "))";
  std::string out;
  bool in_class = false;
  // The walk tracks whether it is inside a bracket class, because \s there needs the set's members
  // without brackets, and \b there is left as it stands. Example: "[\d ()]" becomes "[\p{Nd} ()]",
  // and a bare \s becomes "[\t\n…]".
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      if (e == 'b' && !in_class) {
        out += boundary;
      } else if (e == 's') {
        out += in_class ? std::string(kSpaceSet) : "[" + std::string(kSpaceSet) + "]";
      } else if (e == 'd') {
        out += "\\p{Nd}";
      } else {
        out += c;
        out += e;
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    // The first ']' after the class's opening members closes it.
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

std::shared_ptr<const CompiledPattern> compile(const char* pattern) {
  const std::string text = to_engine_syntax(pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  // UTF mode reads the pattern and the subject as UTF-8, so \x{…} and \p{…} work on code points.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), PCRE2_UTF | PCRE2_UCP,
                                   &error, &offset, nullptr);
  // `offset` counts into the rewritten text, not the pattern printed beside it.
  if (!code) {
    std::fprintf(stderr, "text rule pattern does not compile at %zu: %s\n", static_cast<std::size_t>(offset),
                 pattern);
    std::abort();
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // an interpreter run is the fallback
  auto compiled = std::make_shared<CompiledPattern>();
  compiled->code = code;
  return compiled;
}

// Only ASCII 0–9 count, so digits of other scripts matched by \p{Nd} do not reach a phone number's
// minimum.
std::size_t ascii_digits(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

}  // namespace

// Each call compiles the patterns afresh; rules from separate calls share nothing.
std::vector<TextRule> compile_text_rules() {
  std::vector<TextRule> rules;
  rules.reserve(7);
  for (std::size_t i = 0; i < 7; ++i) {
    rules.push_back({kRules[i].kind, kRules[i].label, kRules[i].detail, kRules[i].severity,
                     compile(kTextRulePatterns[i])});
  }
  return rules;
}

namespace {

// The match context of one search: the limits, and a machine stack for the
// compiled patterns larger than the engine's default 32 KiB.
struct MatchContext {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;
  explicit MatchContext(const MatchLimits& limits) {
    context = pcre2_match_context_create(nullptr);
    if (!context) std::abort();
    pcre2_set_match_limit(context, limits.match);
    pcre2_set_depth_limit(context, limits.depth);
    // The machine stack starts at 32 KiB and may grow to 8 MiB; if it cannot be made, the context
    // keeps the engine's default stack.
    stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~MatchContext() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
  }
  // Not copyable, so the context and the stack are each freed once.
  MatchContext(const MatchContext&) = delete;
  MatchContext& operator=(const MatchContext&) = delete;
};

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> rule_matches(const TextRule& rule, std::string_view text,
                                                              bool* complete, const MatchLimits& limits) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (complete) *complete = true;
  // The match data is sized from the pattern's captures; only the whole match's pair is read.
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(rule.pattern->code, nullptr);
  if (!md) std::abort();
  const MatchContext context(limits);
  std::size_t from = 0;
  // `<=` lets an empty match at the very end of the text be found.
  while (from <= text.size()) {
    // The whole text goes in with a start offset instead of a cut suffix, so lookbehinds such as
    // the rewritten \b see the character before `from`.
    const int rc = pcre2_match(rule.pattern->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                               md, context.context);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {  // a limit, or the engine's own failure: the rest of the text was not searched
      if (complete) *complete = false;
      break;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const std::size_t s = ov[0];
    const std::size_t e = ov[1];
    out.emplace_back(s, e);
    // Resuming at a non-empty match's end keeps the matches apart. After an empty match the step
    // goes past continuation bytes, so `from` never lands inside a UTF-8 sequence.
    if (e > s) {
      from = e;
    } else {
      // An empty match: step over one whole character.
      from = e + 1;
      while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    }
  }
  pcre2_match_data_free(md);
  return out;
}

std::vector<Region> collect_word_boxes(const OcrLine& words,
                                            const std::vector<std::pair<std::size_t, std::size_t>>& spans,
                                            std::size_t start, std::size_t end) {
  std::vector<Region> boxes;
  // Half-open ranges intersect when each starts before the other ends. Example: spans (0,1) and
  // (2,4) with the range [1,3) give only the second word. Words without a span are skipped.
  for (std::size_t i = 0; i < words.size() && i < spans.size(); ++i) {
    if (spans[i].first < end && start < spans[i].second) boxes.push_back(words[i].box);
  }
  return boxes;
}

std::vector<FindingDraft> match_text_rules(const OcrLine& line, const std::vector<TextRule>& rules,
                                           bool* complete) {
  if (complete) *complete = true;
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.reserve(line.size());
  // Example: words "a" and "bc" give the text "a bc" and the spans (0,1) and (2,4).
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i) text += ' ';
    spans.emplace_back(text.size(), text.size() + line[i].text.size());
    text += line[i].text;
  }

  // Spans claimed by all earlier rules and matches; each later match is checked against them.
  std::vector<std::pair<std::size_t, std::size_t>> claimed;
  std::vector<FindingDraft> findings;
  for (const TextRule& rule : rules) {
    const bool is_phone = rule.kind == "phone";
    bool searched = true;
    const auto matches = rule_matches(rule, text, &searched);
    if (!searched && complete) *complete = false;
    for (auto [s, e] : matches) {
      const bool overlaps = std::any_of(claimed.begin(), claimed.end(),
                                        [&](const auto& span) { return s < span.second && span.first < e; });
      if (overlaps) continue;
      const std::string_view match = std::string_view(text).substr(s, e - s);
      // The pattern's nine-character minimum counts separators too, so nine ASCII digits are
      // required. Example: "12-34-56-78" has eight and is dropped before it is claimed, so a later
      // rule may still take that text.
      if (is_phone && ascii_digits(match) < 9) continue;
      claimed.emplace_back(s, e);

      std::optional<Region> region;
      // A match that covers only the joining space touches no word, and its finding has no region.
      const auto boxes = collect_word_boxes(line, spans, s, e);
      if (!boxes.empty()) {
        // The region is the smallest box that holds every touched word's box.
        float x0 = boxes[0].x, y0 = boxes[0].y;
        float x1 = boxes[0].x + boxes[0].w, y1 = boxes[0].y + boxes[0].h;
        for (const Region& b : boxes) {
          x0 = std::min(x0, b.x);
          y0 = std::min(y0, b.y);
          x1 = std::max(x1, b.x + b.w);
          y1 = std::max(y1, b.y + b.h);
        }
        region = Region{x0, y0, x1 - x0, y1 - y0};
      }
      // The label is the rule's label, ": " and the trimmed match, the form whose part after the
      // colon `characters_read` in the merge counts.
      findings.push_back({rule.kind, rule.label + ": " + std::string(trim_unicode_white_space(match)), rule.detail,
                          rule.severity, region});
    }
  }
  return findings;
}

}  // namespace lomarin::picture
