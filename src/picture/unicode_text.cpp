/*
 * UTF-8 helpers built on decode_utf8_at, which checks one sequence and reports its length.
 * code_point_at adds the scalar value, and code_point_before finds the sequence that ends at a
 * given offset, so trimming can work from both ends.
 */
#include "picture/unicode_text.hpp"

#include <optional>

#include "core/utf16_text.hpp"

namespace lomarin::picture {

namespace {

// Since decode_utf8_at has already accepted the bytes, masks alone give the value. For example, C3
// A9 gives (0x03 << 6) | 0x29 = 0xE9.
std::optional<char32_t> code_point_at(std::string_view text, std::size_t offset, std::size_t& length) {
  auto cp = decode_utf8_at(text, offset);
  if (!cp) return std::nullopt;
  length = cp->bytes;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data() + offset);
  char32_t value = 0;
  switch (cp->bytes) {
    case 1: value = p[0]; break;
    case 2: value = (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F); break;
    case 3: value = (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F); break;
    default:
      value = (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
              (p[3] & 0x3F);
  }
  return value;
}

// The code point that ends just before `end`, when it is valid and starts there.
std::optional<char32_t> code_point_before(std::string_view text, std::size_t end, std::size_t& length) {
  // Steps back over at most three continuation bytes. The first lead byte found must start a valid
  // sequence of exactly n bytes ending at `end`; otherwise there is no code point, and trimming
  // stops there.
  for (std::size_t n = 1; n <= 4 && n <= end; ++n) {
    const auto c = static_cast<unsigned char>(text[end - n]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t len = 0;
    auto cp = code_point_at(text, end - n, len);
    if (cp && len == n) {
      length = n;
      return cp;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    auto cp = code_point_at(text, begin, len);
    // An invalid byte stops trimming, so it is never removed as white space.
    if (!cp || !is_white_space(*cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t len = 0;
    auto cp = code_point_before(text, end, len);
    if (!cp || !is_white_space(*cp)) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto cp = decode_utf8_at(text, i);
    if (cp) {
      out.append(text.substr(i, cp->bytes));
      i += cp->bytes;
    } else {
      // Each byte where no valid sequence starts becomes one U+FFFD, so two stray continuation
      // bytes give two replacements.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto cp = decode_utf8_at(text, i);
    if (!cp) return false;
    i += cp->bytes;
  }
  return true;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    auto cp = decode_utf8_at(text, i);
    // A byte that starts no valid sequence counts as one code point of one byte.
    i += cp ? cp->bytes : 1;
  }
  return text.substr(0, i);
}

}  // namespace lomarin::picture
