#include "mail/header_summary.hpp"

#include <gmime/gmime.h>

#include <mutex>
#include <vector>

#include "core/utf8_text.hpp"

namespace lomarin::mail {
namespace {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

template <class T>
struct GObjectRef {
  T* p = nullptr;
  explicit GObjectRef(T* v) : p(v) {}
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
};

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

// Removes the line breaks of folded header lines.
std::string unfold(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  std::size_t b = 0;
  while (b < out.size() && is_wsp(out[b])) ++b;
  std::size_t e = out.size();
  while (e > b && is_wsp(out[e - 1])) --e;
  return out.substr(b, e - b);
}

struct EncodedWord {
  std::size_t end = 0;   // one past the closing "?="
  bool padded_base64 = false;
};

// An RFC 2047 encoded word starting at `pos` ("=?charset?B|Q?text?=").
std::optional<EncodedWord> encoded_word_at(std::string_view s, std::size_t pos) {
  if (s.compare(pos, 2, "=?") != 0) return std::nullopt;
  std::size_t i = pos + 2;
  const std::size_t charset_start = i;
  while (i < s.size() && s[i] != '?' && !is_wsp(s[i]) && i - charset_start <= 64) ++i;
  if (i >= s.size() || s[i] != '?' || i == charset_start) return std::nullopt;
  ++i;
  if (i + 1 >= s.size() || s[i + 1] != '?') return std::nullopt;
  const char encoding = s[i];
  const bool base64 = encoding == 'B' || encoding == 'b';
  if (!base64 && encoding != 'Q' && encoding != 'q') return std::nullopt;
  i += 2;
  const std::size_t text_start = i;
  while (i < s.size() && s[i] != '?' && !is_wsp(s[i])) ++i;
  if (i + 1 >= s.size() || s[i] != '?' || s[i + 1] != '=') return std::nullopt;
  EncodedWord w;
  w.end = i + 2;
  w.padded_base64 = base64 && i > text_start && s[i - 1] == '=';
  return w;
}

std::string gmime_decode(const std::string& text) {
  if (text.empty()) return {};
  char* decoded = g_mime_utils_header_decode_text(nullptr, text.c_str());
  if (!decoded) return {};
  std::string out(decoded);
  g_free(decoded);
  return out;
}

// GMime turns a domain holding an ASCII-compatible ("xn--") label into Unicode,
// and its ASCII form again only where the IDN rules allow the label: a sender
// would otherwise lose the domain it wrote. The value handed to the parser holds
// no such prefix ("%" is written "%25", the "x" of any "xn--" "%78" or "%58"; all
// of them are atom characters, so the parse is the same), and the address that
// comes out is turned back into the text as written.
std::string without_ace_prefixes(std::string_view value) {
  std::string out;
  out.reserve(value.size() + value.size() / 8);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '%') {
      out += "%25";
    } else if ((c == 'x' || c == 'X') && i + 3 < value.size() && (value[i + 1] == 'n' || value[i + 1] == 'N') &&
               value[i + 2] == '-' && value[i + 3] == '-') {
      out += c == 'x' ? "%78" : "%58";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string with_ace_prefixes(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string_view rest = value.substr(i, 3);
    if (rest == "%25" || rest == "%78" || rest == "%58") {
      out.push_back(rest == "%25" ? '%' : rest == "%78" ? 'x' : 'X');
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

// The e-mail part of the first usable address of a From value, parsed from the
// raw header value so that an encoded display name cannot pose as an address.
std::optional<std::string> first_address(const char* raw_value) {
  InternetAddressList* list = internet_address_list_parse(nullptr, raw_value);
  if (!list) return std::nullopt;
  GObjectRef<InternetAddressList> hold(list);
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    InternetAddressMailbox* mailbox = nullptr;
    if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
      mailbox = INTERNET_ADDRESS_MAILBOX(ia);
    } else if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia));
      if (!members || internet_address_list_length(members) == 0) continue;
      InternetAddress* m = internet_address_list_get_address(members, 0);
      if (!INTERNET_ADDRESS_IS_MAILBOX(m)) return std::nullopt;
      mailbox = INTERNET_ADDRESS_MAILBOX(m);
    } else {
      continue;
    }
    const char* addr = internet_address_mailbox_get_addr(mailbox);
    if (!addr || !*addr) return std::nullopt;
    return std::string(addr);
  }
  return std::nullopt;
}

// The From value with every encoded word replaced by a plain word: the address
// parser decodes display names before it looks for the address, so an encoded
// name such as "Support <evil@attacker.example>" could otherwise pose as one.
std::string without_encoded_words(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    if (auto word = encoded_word_at(raw, i)) {
      out += "encoded";
      i = word->end;
    } else {
      out.push_back(raw[i]);
      ++i;
    }
  }
  return out;
}

// The start of a raw Subject value that is decoded: room for the kept length of
// decoded text even when most of it is encoded, cut before a blank so that no
// encoded word is split (else between two characters). The rest is never copied
// or decoded.
std::string_view subject_source(std::string_view raw) {
  constexpr std::size_t kMaxSource = 8 * kMaxSubjectBytes;
  if (raw.size() <= kMaxSource) return raw;
  const std::size_t blank = raw.substr(0, kMaxSource + 1).find_last_of(" \t\r\n");
  if (blank != std::string_view::npos && blank >= kMaxSource / 2) return raw.substr(0, blank);
  return cut_to_bytes(raw, kMaxSource);
}

}  // namespace

std::string decode_header_text(std::string_view raw) {
  ensure_gmime();
  const std::string text = unfold(raw);
  // GMime joins adjacent encoded words before decoding them; a base64 word that
  // ends in "=" padding then cuts off everything after it. Such a word is
  // decoded on its own, and the blanks between it and the next encoded word are
  // dropped as RFC 2047 asks.
  std::string out;
  std::size_t chunk_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto word = encoded_word_at(text, i);
    if (!word) {
      ++i;
      continue;
    }
    i = word->end;
    if (!word->padded_base64) continue;
    std::size_t j = i;
    while (j < text.size() && is_wsp(text[j])) ++j;
    if (j < text.size() && encoded_word_at(text, j)) {
      out += gmime_decode(text.substr(chunk_start, i - chunk_start));
      chunk_start = j;
      i = j;
    }
  }
  out += gmime_decode(text.substr(chunk_start));
  return out;
}

std::optional<FetchedMessage> summarize_header(std::string_view header_block, std::int64_t fallback_date) {
  ensure_gmime();
  // The block is split into its fields here (a field ends where a line starts
  // with neither a blank nor a tab; the block ends at the first empty line); GMime
  // reads the values that matter. Where a field occurs more than once, the last
  // one counts.
  std::optional<std::string_view> from, subject, date;
  bool unsubscribe = false;
  std::string_view name;
  std::size_t value_start = 0;
  std::size_t value_end = 0;
  bool in_field = false;
  auto finish = [&] {
    if (!in_field) return;
    in_field = false;
    const std::string_view value = header_block.substr(value_start, value_end - value_start);
    if (g_ascii_strncasecmp(name.data(), "From", 4) == 0 && name.size() == 4) {
      from = value;
    } else if (name.size() == 7 && g_ascii_strncasecmp(name.data(), "Subject", 7) == 0) {
      subject = value;
    } else if (name.size() == 4 && g_ascii_strncasecmp(name.data(), "Date", 4) == 0) {
      date = value;
    } else if (name.size() == 16 && g_ascii_strncasecmp(name.data(), "List-Unsubscribe", 16) == 0) {
      unsubscribe = true;
    }
  };
  std::size_t pos = 0;
  while (pos < header_block.size()) {
    std::size_t nl = header_block.find('\n', pos);
    const std::size_t next = nl == std::string_view::npos ? header_block.size() : nl + 1;
    std::size_t end = nl == std::string_view::npos ? header_block.size() : nl;
    if (end > pos && header_block[end - 1] == '\r') --end;
    const std::string_view line = header_block.substr(pos, end - pos);
    if (line.empty()) break;  // the end of the header block
    if (is_wsp(line[0])) {
      if (in_field) value_end = end;
    } else {
      finish();
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view n = line.substr(0, colon);
        while (!n.empty() && is_wsp(n.back())) n.remove_suffix(1);
        name = n;
        value_start = pos + colon + 1;
        value_end = end;
        in_field = !name.empty();
      }
    }
    pos = next;
  }
  finish();

  // The size rule comes before the parser: an oversized value is never parsed.
  if (!from || from->size() > kMaxFromBytes) return std::nullopt;
  auto sender = first_address(without_ace_prefixes(without_encoded_words(unfold(*from))).c_str());
  if (!sender) return std::nullopt;
  std::string address = with_ace_prefixes(*sender);
  if (address.size() > kMaxSenderBytes) return std::nullopt;

  FetchedMessage out;
  out.sender = std::move(address);
  if (subject) out.subject = std::string(cut_to_bytes(decode_header_text(subject_source(*subject)), kMaxSubjectBytes));
  out.date = fallback_date;
  if (date) {
    GDateTime* when = g_mime_utils_header_decode_date(unfold(*date).c_str());
    if (when) {
      out.date = g_date_time_to_unix(when);
      g_date_time_unref(when);
    }
  }
  out.has_list_unsubscribe = unsubscribe;
  return out;
}

}  // namespace lomarin::mail
