/*
 * Encodes and decodes form text: form_encode and both pair encoders share encode_into, which keeps
 * ASCII letters, digits and "*-._", writes a blank as "+" and every other byte as capital "%XX".
 * form_decode splits the text into pieces and runs each key and value through decode_component.
 * encoded_size counts exactly what encode_into writes: one byte for a kept byte or blank, three
 * for any other.
 */
#include "core/form_urlencoded.hpp"

#include "core/utf8_text.hpp"

namespace lomarin {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // Two hex digits give one byte: "%4a" gives 4*16+10 = 74, the letter "J". A "%" without two
      // hex digits after it falls to the else branch and is kept as it is.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // The header states that bytes which do not form UTF-8 become U+FFFD here.
  return utf8_lossy(out);
}

bool kept_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

std::size_t encoded_size(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (kept_as_is(c) || c == ' ') ? 1 : 3;
  return n;
}

template <class String>
void encode_into(String& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (kept_as_is(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // Because c is unsigned, c >> 4 is always 0..15: the byte 0x2F is written as "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  encode_into(out, text);
  return out;
}

void form_encode_pairs_into(WipedString& out, const FormPairs& pairs) {
  std::size_t size = 0;
  // The exact final size is summed first, so the wiped buffer is reserved once. After the first
  // pair the sum is at least 1 (its "="), which adds the "&" exactly where the loop below adds
  // one.
  for (const auto& [key, value] : pairs) size += (size ? 1 : 0) + encoded_size(key) + 1 + encoded_size(value);
  out.clear();
  out.reserve(size);
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    encode_into(out, key);
    out.push_back('=');
    encode_into(out, value);
  }
}

std::string form_encode_pairs(const FormPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out.append(form_encode(key)).push_back('=');
    out.append(form_encode(value));
  }
  return out;
}

FormPairs form_decode(std::string_view text) {
  FormPairs out;
  std::size_t start = 0;
  // The "<=" lets a last piece after the final "&" be read; when no "&" is left, amp becomes the
  // size and start moves past it, ending the loop. For example, "a=1&&b" gives ("a","1") and
  // ("b","").
  while (start <= text.size()) {
    std::size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view piece = text.substr(start, amp - start);
    if (!piece.empty()) {
      // Only the first "=" splits the piece: "k=a=b" gives the key "k" and the value "a=b".
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(decode_component(piece), std::string());
      } else {
        out.emplace_back(decode_component(piece.substr(0, eq)), decode_component(piece.substr(eq + 1)));
      }
    }
    start = amp + 1;
  }
  return out;
}


}  // namespace lomarin
