// UTF-8 text measured the way the credential store counts it: in UTF-16 code units.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace lomarin {

// One decoded code point: where it starts in the text, how many bytes it takes
// and how many UTF-16 units it needs (1, or 2 outside the Basic Multilingual Plane).
struct Utf8CodePoint {
  std::size_t offset;
  std::size_t bytes;
  std::size_t utf16_units;
};

// Decodes the code point at `offset`; none when the bytes there are not valid
// UTF-8 (truncated, overlong, a surrogate, above U+10FFFF).
std::optional<Utf8CodePoint> decode_utf8_at(std::string_view text, std::size_t offset);

// The length of `text` in UTF-16 units; none when it is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

}  // namespace lomarin
