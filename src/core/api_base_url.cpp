// The server address rules. The address is parsed the way a web browser parses an
// absolute URL (the WHATWG URL Standard's basic parser, for the two web schemes
// only, since no other scheme can pass), then held to being a bare origin: a host,
// https (or http for this computer's loopback names), no user information, no
// query, no fragment and the path "/".
#include "core/api_base_url.hpp"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8_text.hpp"

namespace lomarin {
namespace {

// Every rule in this file fails with this same single issue, so a caller learns that the address
// was refused but not which rule refused it.
AppError invalid_address() { return AppError::validation("apiBaseUrl", "invalid_server_address"); }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Expects c to be a hex digit already checked by is_ascii_hex; for example 'B' is lowered to 'b'
// and gives 11.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The URL parser's own clean-up: leading and trailing C0 controls and spaces go,
// and every tab and newline anywhere is removed.
std::string url_input_cleanup(std::string_view s) {
  // The unsigned cast keeps UTF-8 bytes of 0x80 and above from comparing as negative, so only
  // bytes 0x00 to 0x20 are stripped.
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && c0_or_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && c0_or_space(s.back())) s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Carriage returns go too; the inner characters are otherwise kept as they are.
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// ---- IPv4 -------------------------------------------------------------------------

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix).
// Values that do not fit 64 bits are capped; any such value is out of range anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" reads as 0, and "00" reads as octal "0", also 0. A lone "0" has size 1, so it
  // stays decimal.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  // The cap lies above 2^32 - 1, the largest value any part may hold, so a capped value is still
  // refused later while the multiply below cannot overflow 64 bits.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  for (char c : input) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = c - '0';
      // A digit 8 or 9 after a leading "0" fails, so "08" is not a number.
      if (digit >= radix) return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kCap) value = kCap;
  }
  return value;
}

// Always returns at least one part: "a..b" gives "a", "", "b", and a trailing dot gives an empty
// last part.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_on_dots(host);
  // One trailing dot is ignored, as in "10.0.0.1."; a host that is empty or only "." ends in no
  // number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    // A label made only of digits counts even when it is not a valid number (as "09"), so such a
    // host goes to parse_ipv4 and fails there instead of being kept as a name.
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_on_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Up to four parts. Each part except the last must be at most 255, and the last part fills every
  // byte that is left.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t count = numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- IPv6 -------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  // Pieces that are never written stay zero, and the run that "::" stands for is made of those
  // zeros.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t k) -> char { return k < input.size() ? input[k] : '\0'; };
  const auto eof = [&] { return p >= input.size(); };

  // A leading colon must be half of "::"; after it, piece is 1 and compress marks index 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (!eof()) {
    if (piece == 8) return std::nullopt;
    // A colon at the start of a piece is the second half of "::", because the first was taken
    // after the previous piece. Only one "::" is allowed.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // At most four hex digits are read; a fifth digit is then neither ':' nor the end, so the
    // check below fails.
    while (length < 4 && !eof() && is_ascii_hex(at(p))) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A dotted IPv4 tail: the digits just read are read again as decimal, and the tail must fit in
    // pieces 6 and 7.
    if (at(p) == '.' && !eof()) {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (!eof()) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_ascii_digit(at(p))) return std::nullopt;
        while (!eof() && is_ascii_digit(at(p))) {
          std::uint32_t number = static_cast<std::uint32_t>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two dotted numbers fill one 16-bit piece; for example "1.2" becomes 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && at(p) == ':') {
      ++p;
      // A single colon at the very end, as in "1:", fails.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // The pieces written after "::" move to the end of the address. For "1::2" the pieces are 1, 0,
  // 2 with compress at 2; the one piece after it moves to index 7, giving 1:0:0:0:0:0:0:2.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // best starts at 1, so only runs of two or more zeros qualify. The strict > keeps the first of
  // equal runs; for 1:0:0:2:0:0:0:3 the run at index 4 wins, giving "[1:0:0:2::3]".
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // The colon that ended the previous piece supplies the first half of "::", except at index
      // 0.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = address[i];
    // Lower-case hex without leading zeros; the do-while still writes "0" for a zero piece.
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- Host ---------------------------------------------------------------------------

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "%" counts only when two hex digits follow it; otherwise it is kept as is. For example
    // "ex%41mple" becomes "exAmple", which is lowered later.
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool is_forbidden_domain_code_point(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x1F || u == 0x7F) return true;
  switch (c) {
    case ' ':
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domain to ASCII (UTS #46, non-transitional). Plain ASCII names without an
// A-label only need lower-casing; everything else goes through libidn2.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // An all-ASCII name with no "xn--" label skips libidn2 and is only lowered.
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool has_a_label = false;
  if (ascii) {
    for (auto label : split_on_dots(domain)) {
      has_a_label = has_a_label || (label.size() >= 4 && iequals_ascii(label.substr(0, 4), "xn--"));
    }
  }
  std::string result;
  if (ascii && !has_a_label) {
    result = ascii_lowercase(domain);
  } else {
    // An embedded NUL would cut the C string handed to libidn2 short, so such a name is refused.
    if (domain.find('\0') != std::string::npos) return std::nullopt;
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || out == nullptr) {
      idn2_free(out);
      return std::nullopt;
    }
    result = out;
    idn2_free(out);
    // The result is lowered again so that both paths yield lower case; an empty result fails
    // below.
    result = ascii_lowercase(result);
  }
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- The URL ------------------------------------------------------------------------

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// "%2e" matches "%2E" too, since the comparison ignores case.
bool is_dot_segment(std::string_view s) { return s == "." || iequals_ascii(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals_ascii(s, ".%2e") || iequals_ascii(s, "%2e.") || iequals_ascii(s, "%2e%2e");
}

// Parses `input` (already cleaned) as an absolute http or https URL and returns it
// as an origin when it is one, with everything the rules check on the way.
Result<ApiBaseUrl> parse_origin(const std::string& input) {
  std::size_t p = 0;
  const std::size_t n = input.size();

  // Scheme.
  if (n == 0 || !is_ascii_alpha(input[0])) return fail(invalid_address());
  std::string scheme;
  while (p < n && input[p] != ':') {
    char c = input[p];
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
      return fail(invalid_address());  // no scheme, and there is no base to resolve against
    }
    // The scheme is lowered as it is read, so "HTTPS:" is accepted as "https".
    scheme.push_back(ascii_lower(c));
    ++p;
  }
  if (p == n) return fail(invalid_address());
  ++p;  // ':'
  if (scheme != "https" && scheme != "http") return fail(invalid_address());

  // Any number of slashes or backslashes before the authority.
  while (p < n && (input[p] == '/' || input[p] == '\\')) ++p;

  // Authority: up to the first "/", "\", "?" or "#"; user information ends at the last "@".
  std::size_t authority_end = p;
  // The authority ends at the first of the four characters below, or at the end of the input.
  while (authority_end < n) {
    char c = input[authority_end];
    if (c == '/' || c == '\\' || c == '?' || c == '#') break;
    ++authority_end;
  }
  std::string_view authority(input.data() + p, authority_end - p);
  // The last "@" splits off the user part, so in "a@b@host" the user part is "a@b" and it fails.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    // Any user name or password, even one made only of "@" signs, is refused.
    std::string_view userinfo = authority.substr(0, at);
    for (char c : userinfo) {
      if (c != ':') return fail(invalid_address());
    }
    // A password separator followed by nothing leaves both empty, as in "https://:@host".
    if (userinfo.size() > 1) return fail(invalid_address());
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail(invalid_address());
  }

  // Host and port: the port starts at the first ":" outside brackets.
  std::size_t colon = std::string_view::npos;
  bool inside_brackets = false;
  // Colons inside an IPv6 literal are not the port separator.
  for (std::size_t i = 0; i < authority.size(); ++i) {
    char c = authority[i];
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    if (c == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) return fail(invalid_address());
  auto host = parse_host(host_text);
  if (!host) return fail(invalid_address());

  std::optional<std::uint16_t> port;
  if (colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(colon + 1);
    std::uint32_t value = 0;
    for (char c : port_text) {
      if (!is_ascii_digit(c)) return fail(invalid_address());
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Values above 65535 are refused digit by digit, so the sum never overflows.
      if (value > 65535) return fail(invalid_address());
    }
    // An empty port ("host:") and the scheme's default port both leave port empty; for example
    // ":443" under https is dropped, while ":8443" is kept.
    if (!port_text.empty() && value != default_port(scheme)) port = static_cast<std::uint16_t>(value);
  }

  // Path: one segment at a time, dot segments resolved as they come; any query or
  // fragment, even an empty one, fails.
  std::vector<std::string> path;
  p = authority_end;
  if (p < n && (input[p] == '/' || input[p] == '\\')) ++p;
  std::string buffer;
  for (;; ++p) {
    const bool end = p >= n;
    const char c = end ? '\0' : input[p];
    if (!end && (c == '?' || c == '#')) return fail(invalid_address());
    if (end || c == '/' || c == '\\') {
      const bool slash = !end;
      if (is_double_dot_segment(buffer)) {
        if (!path.empty()) path.pop_back();
        if (!slash) path.emplace_back();
      } else if (is_dot_segment(buffer)) {
        if (!slash) path.emplace_back();
      } else {
        path.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      buffer.push_back(c);
    }
  }
  if (!(path.size() == 1 && path[0].empty())) return fail(invalid_address());

  // Plain http is accepted only for these exact loopback host forms.
  if (scheme == "http" && *host != "localhost" && *host != "127.0.0.1" && *host != "[::1]") {
    return fail(invalid_address());
  }
  return ApiBaseUrl{std::move(scheme), std::move(*host), port};
}

}  // namespace

std::string ApiBaseUrl::origin() const {
  std::string out = scheme + "://" + host;
  // The port is written only when it differs from the scheme's default, since parse_origin leaves
  // a default port empty.
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string ApiBaseUrl::href() const { return origin() + "/"; }

std::uint16_t ApiBaseUrl::port_or_default() const { return port ? *port : default_port(scheme); }

Result<ApiBaseUrl> validate_api_base_url(std::string_view text) {
  // UTF-8 is checked before anything else. Unicode white space is trimmed next, and then the URL
  // clean-up removes controls and tabs.
  if (!is_valid_utf8(text)) return fail(invalid_address());
  auto parsed = parse_origin(url_input_cleanup(trim_unicode_white_space(text)));
  if (!parsed) return parsed;
  // The origin, written out and read again, is the address.
  auto again = parse_origin(parsed->origin());
  if (!again || !(*again == *parsed)) return fail(invalid_address());
  return again;
}

}  // namespace lomarin
