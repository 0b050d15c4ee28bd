#include "core/utf8_text.hpp"

namespace lomarin {

std::optional<Utf8CodePoint> decode_utf8_at(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Utf8CodePoint{offset, 1, 1, lead};

  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;  // a continuation byte or 0xF8..0xFF
  }
  if (text.size() - offset < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Utf8CodePoint{offset, length, cp >= 0x10000 ? std::size_t{2} : std::size_t{1}, cp};
}

std::optional<std::size_t> utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto cp = decode_utf8_at(text, i);
    if (!cp) return std::nullopt;
    units += cp->utf16_units;
    i += cp->bytes;
  }
  return units;
}

std::size_t utf8_invalid_length(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const unsigned char c = byte(0);
  // Length of the sequence the lead byte starts and the allowed range of its
  // second byte (which rules out overlong forms, surrogates and values above U+10FFFF).
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  std::size_t good = 1;
  while (good < len && offset + good < text.size()) {
    const unsigned char b = byte(good);
    if (b < (good == 1 ? lo : 0x80) || b > (good == 1 ? hi : 0xBF)) break;
    ++good;
  }
  return good;
}

bool is_valid_utf8(std::string_view text) { return utf16_length(text).has_value(); }

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto cp = decode_utf8_at(text, begin);
    if (!cp || !is_unicode_white_space(cp->value)) break;
    begin += cp->bytes;
  }
  // Trailing: one walk forward, remembering where the last other character ended.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    auto cp = decode_utf8_at(text, i);
    if (!cp) {
      // Not UTF-8 from here on: nothing past this point is trimmed.
      end = text.size();
      break;
    }
    i += cp->bytes;
    if (!is_unicode_white_space(cp->value)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string_view cut_characters(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < max_chars; ++chars) {
    auto cp = decode_utf8_at(text, i);
    i += cp ? cp->bytes : 1;
  }
  return text.substr(0, i);
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t i = 0;
  while (i < text.size()) {
    auto cp = decode_utf8_at(text, i);
    const std::size_t next = i + (cp ? cp->bytes : 1);
    if (next > max_bytes) break;
    i = next;
  }
  return text.substr(0, i);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (auto cp = decode_utf8_at(bytes, i)) {
      out.append(bytes.substr(i, cp->bytes));
      i += cp->bytes;
    } else {
      out.append("\xEF\xBF\xBD");
      i += utf8_invalid_length(bytes, i);
    }
  }
  return out;
}

}  // namespace lomarin
