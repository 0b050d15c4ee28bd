#include "core/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lomarin {
namespace {

TEST(Utf8Decode, RejectsWhatIsNotUtf8) {
  const std::string bad[] = {
      "\x80",             // a lone continuation byte
      "\xC0\xAF",         // overlong
      "\xED\xA0\x80",     // a surrogate
      "\xF4\x90\x80\x80", // above U+10FFFF
      "\xE2\x82",         // truncated
  };
  for (const auto& b : bad) EXPECT_FALSE(decode_utf8_at(b, 0)) << b.size();
  auto euro = decode_utf8_at("a\xE2\x82\xAC", 1);
  ASSERT_TRUE(euro);
  EXPECT_EQ(euro->value, U'\u20AC');
  EXPECT_EQ(euro->bytes, 3u);
  EXPECT_EQ(decode_utf8_at("\xF0\x9F\x98\x80", 0)->utf16_units, 2u);
}

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  abc\t\n", "abc"},
      {"\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8", "x y"},  // no-break space, ideographic space, line separator
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},          // zero-width space is not white space
      {" \xFF ", "\xFF "},                              // bytes that are not UTF-8 stop the trim
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(trim_unicode_white_space(c.in)), c.out) << c.in;
}

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", ""},
      {"a\x80" "b", "a\uFFFD" "b"},                     // a stray continuation byte
      {"b\xE2\x82", "b\uFFFD"},                         // a three-byte sequence cut short: one
      {"\xE6\x97" "x", "\uFFFD" "x"},                    // cut short before a character
      {"\xF0\x9F\x98", "\uFFFD"},                        // four bytes cut short
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // an overlong form: each byte
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate: each byte
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF\xC3", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8Cut, ToBytesNeverSplitsACharacter) {
  struct Case {
    const char* text;
    std::size_t max;
    const char* cut;
  } cases[] = {
      {"abc", 10, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},                  // the two-byte letter does not fit
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xF0\x9F\x98\x80z", 3, ""},           // nor the four-byte one
      {"\xFF\xFEz", 2, "\xFF\xFE"},           // stray bytes are one each
      {"ab\xC3", 3, "ab\xC3"},                 // a cut-off sequence is a stray byte
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(cut_to_bytes(c.text, c.max)), c.cut) << c.text;
}

TEST(Utf8Cut, CountsCharactersNotBytes) {
  EXPECT_EQ(std::string(cut_characters("\xC3\xA9t\xC3\xA9", 2)), "\xC3\xA9t");
  EXPECT_EQ(std::string(cut_characters("abc", 10)), "abc");
  EXPECT_EQ(std::string(cut_characters("\xFF\xFFz", 2)), "\xFF\xFF");
}

}  // namespace
}  // namespace lomarin
