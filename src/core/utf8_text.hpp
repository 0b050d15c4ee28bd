// UTF-8 text: the program's one decoder, and what is built on it (the length the
// credential store counts, in UTF-16 code units; white-space trimming; cutting to
// a number of characters).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lomarin {

// One decoded code point: where it starts in the text, how many bytes it takes
// and how many UTF-16 units it needs (1, or 2 outside the Basic Multilingual Plane).
struct Utf8CodePoint {
  std::size_t offset;
  std::size_t bytes;
  std::size_t utf16_units;
  char32_t value;
};

// Decodes the code point at `offset`; none when the bytes there are not valid
// UTF-8 (truncated, overlong, a surrogate, above U+10FFFF).
std::optional<Utf8CodePoint> decode_utf8_at(std::string_view text, std::size_t offset);

// Where decode_utf8_at fails: how many bytes one U+FFFD stands for (at least 1),
// the longest start of a well-formed sequence there (the "maximal subpart").
std::size_t utf8_invalid_length(std::string_view text, std::size_t offset);

// The length of `text` in UTF-16 units; none when it is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 text, with one U+FFFD in place of each invalid sequence (the
// longest start of a well-formed sequence, else one byte: utf8_invalid_length).
std::string utf8_lossy(std::string_view bytes);

// Unicode White_Space.
bool is_unicode_white_space(char32_t c);

// `text` without white space at either end. Stops at bytes that are not UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

// The first `max_chars` characters of `text`; bytes that are not UTF-8 count as one
// character each.
std::string_view cut_characters(std::string_view text, std::size_t max_chars);

// The longest start of `text` of at most `max_bytes` bytes that does not end in the
// middle of a character; bytes that are not UTF-8 count as one character each.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

}  // namespace lomarin
