#include "core/strict_json.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <locale.h>
#include <set>

#include <openssl/crypto.h>

#include "core/wiping_allocator.hpp"

namespace lomarin {
namespace {

// Values nested deeper than this are refused: everything that later walks a
// value (copying, wiping, writing) recurses once per level.
constexpr std::size_t kMaxNesting = 127;

thread_local std::size_t t_work = 0;
thread_local std::size_t t_key_comparisons = 0;

// The keys seen so far in one object, in order: a new key costs about log n
// comparisons whatever the keys are. (A hash set costs one comparison per key
// with the same hash, and the standard string hash has a fixed seed: keys made to
// share one hash would make a large object quadratic.)
struct CountingKeyLess {
  bool operator()(const std::string& a, const std::string& b) const {
    ++t_key_comparisons;
    return a < b;
  }
};
using KeySet = std::set<std::string, CountingKeyLess>;

// What the library's reader says about a text ours refused for its syntax: the
// first error, with the library's own words. It builds nothing and checks no
// keys, so the keys of a refused text are not checked twice.
class SyntaxErrorOnly {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

// Overwrites every string (keys excepted) inside a value before its release.
void wipe_value(Json& value) {
  if (value.is_string()) {
    std::string& s = value.get_ref<std::string&>();
    if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_value(item);
  }
}

// The reader every text goes through. It accepts exactly what the library's
// reader accepts, bar repeated keys and nesting too deep, and builds the value the
// library's reader would build, but keeps no copy of
// a string's bytes outside the value it builds: a string without escapes is
// copied once, straight from the input into its place; one with escapes is
// decoded in a buffer that is wiped when it grows and when the reader ends. (The
// library's lexer gathers every token in buffers of its own that are freed
// unwiped, and the messages and answers read here carry passwords and tokens.)
// It refuses a text at the same place as the library's reader, and says why when
// the reason is one of its own; the library's reader describes the syntax errors.
class SecretSafeReader {
 public:
  explicit SecretSafeReader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}
  // What a refused text left half built is wiped as well.
  ~SecretSafeReader() {
    for (auto& frame : frames_) {
      wipe_value(frame.value);
      for (auto& member : frame.members) wipe_value(member.second);
    }
    wipe_value(root_);
    if (buffer_.capacity() > 0) OPENSSL_cleanse(buffer_.data(), buffer_.capacity());
  }
  SecretSafeReader(const SecretSafeReader&) = delete;
  SecretSafeReader& operator=(const SecretSafeReader&) = delete;

  // Why read() refused a text that is JSON to the library's reader (a repeated
  // key, nesting too deep); empty when the text is not JSON.
  const std::string& refusal() const { return refusal_; }

  // The value, or nothing when the text is not strict JSON.
  std::optional<Json> read() {
    // A byte order mark may open the text, as the library allows.
    if (p_ != end_ && *p_ == 0xEF) {
      if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return std::nullopt;
      p_ += 3;
    }
    skip_white_space();
    if (!read_value()) return std::nullopt;
    skip_white_space();
    if (p_ != end_ || frames_.size() != 0) return std::nullopt;
    return std::move(root_);
  }

 private:
  // An open array or object. An object's members wait in a list of their own and
  // are moved into the object, in order, once it closes: the object's own list
  // holds its keys as constants, so growing it would copy every value (tokens
  // included) and free the old copies unwiped.
  struct Frame {
    Json value;
    std::vector<std::pair<std::string, Json>> members;
    KeySet keys;
    std::string pending_key;
  };

  void skip_white_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool take(unsigned char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // Reads values without recursion: each open array or object is a frame.
  bool read_value() {
    for (;;) {
      skip_white_space();
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '{' || c == '[') {
        ++p_;
        if (frames_.size() >= kMaxNesting) return refuse("nested too deeply");
        frames_.push_back(Frame{c == '{' ? Json::object() : Json::array(), {}, {}, {}});
        skip_white_space();
        if (take(c == '{' ? '}' : ']')) {
          if (!close()) return false;
        } else if (c == '{') {
          if (!read_key()) return false;
          continue;
        } else {
          continue;
        }
      } else {
        Json v;
        if (!read_scalar(v)) return false;
        put(std::move(v));
      }
      // After a value: the end, or the next member of the frames it closes.
      for (;;) {
        if (frames_.empty()) return true;
        skip_white_space();
        const bool object = frames_.back().value.is_object();
        if (take(',')) {
          if (object && !read_key()) return false;
          break;
        }
        if (!take(object ? '}' : ']')) return false;
        if (!close()) return false;
      }
    }
  }

  // A member's key and its colon. A repeated key is refused as soon as it is
  // read, before its colon, where the library's reader refuses it too.
  bool read_key() {
    skip_white_space();
    if (!take('"')) return false;
    std::string k;
    if (!read_string(k)) return false;
    auto& frame = frames_.back();
    ++t_work;
    if (!frame.keys.insert(k).second) return refuse("repeated key \"" + k + "\"");
    skip_white_space();
    if (!take(':')) return false;
    frame.pending_key = std::move(k);
    return true;
  }

  bool refuse(std::string why) {
    refusal_ = std::move(why);
    return false;
  }

  bool read_scalar(Json& out) {
    const unsigned char c = *p_;
    if (c == '"') {
      ++p_;
      out = Json(Json::value_t::string);
      return read_string(out.get_ref<std::string&>());
    }
    if (c == '-' || (c >= '0' && c <= '9')) return read_number(out);
    if (literal("true")) {
      out = true;
      return true;
    }
    if (literal("false")) {
      out = false;
      return true;
    }
    if (literal("null")) {
      out = nullptr;
      return true;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  static bool continuation(const unsigned char* at, const unsigned char* end, unsigned char low = 0x80,
                           unsigned char high = 0xBF) {
    return at != end && *at >= low && *at <= high;
  }

  // The length of the valid UTF-8 sequence at `at` (1 to 4), or 0.
  static std::size_t utf8_sequence(const unsigned char* at, const unsigned char* end) {
    const unsigned char c = *at;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return continuation(at + 1, end) ? 2 : 0;
    if (c == 0xE0) return continuation(at + 1, end, 0xA0, 0xBF) && continuation(at + 2, end) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      return continuation(at + 1, end) && continuation(at + 2, end) ? 3 : 0;
    }
    if (c == 0xED) return continuation(at + 1, end, 0x80, 0x9F) && continuation(at + 2, end) ? 3 : 0;
    if (c == 0xF0) {
      return continuation(at + 1, end, 0x90, 0xBF) && continuation(at + 2, end) && continuation(at + 3, end) ? 4 : 0;
    }
    if (c >= 0xF1 && c <= 0xF3) {
      return continuation(at + 1, end) && continuation(at + 2, end) && continuation(at + 3, end) ? 4 : 0;
    }
    if (c == 0xF4) {
      return continuation(at + 1, end, 0x80, 0x8F) && continuation(at + 2, end) && continuation(at + 3, end) ? 4 : 0;
    }
    return 0;
  }

  // Reads the rest of a string (after its opening quote) into `out`.
  bool read_string(std::string& out) {
    // First pass: find the end and whether anything needs decoding.
    const unsigned char* at = p_;
    bool escaped = false;
    while (at != end_ && *at != '"') {
      if (*at < 0x20) return false;
      if (*at == '\\') {
        escaped = true;
        break;
      }
      const std::size_t n = utf8_sequence(at, end_);
      if (n == 0) return false;
      at += n;
    }
    if (!escaped) {
      if (at == end_) return false;
      // One exact copy, straight from the input into the value.
      out.assign(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(at - p_));
      p_ = at + 1;
      return true;
    }
    buffer_.clear();
    while (p_ != end_ && *p_ != '"') {
      const unsigned char c = *p_;
      if (c < 0x20) return false;
      if (c != '\\') {
        const std::size_t n = utf8_sequence(p_, end_);
        if (n == 0) return false;
        buffer_.append(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        continue;
      }
      ++p_;
      if (p_ == end_) return false;
      const unsigned char e = *p_++;
      switch (e) {
        case '"': buffer_.push_back('"'); break;
        case '\\': buffer_.push_back('\\'); break;
        case '/': buffer_.push_back('/'); break;
        case 'b': buffer_.push_back('\b'); break;
        case 'f': buffer_.push_back('\f'); break;
        case 'n': buffer_.push_back('\n'); break;
        case 'r': buffer_.push_back('\r'); break;
        case 't': buffer_.push_back('\t'); break;
        case 'u': {
          long code = read_hex4();
          if (code < 0) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (!take('\\') || !take('u')) return false;
            const long low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
          }
          append_utf8(static_cast<std::uint32_t>(code));
          break;
        }
        default: return false;
      }
    }
    if (p_ == end_) return false;
    ++p_;
    out.reserve(buffer_.size());
    out.assign(buffer_.data(), buffer_.size());
    OPENSSL_cleanse(buffer_.data(), buffer_.size());
    buffer_.clear();
    return true;
  }

  long read_hex4() {
    if (end_ - p_ < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v |= c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        v |= c - 'A' + 10;
      } else {
        return -1;
      }
    }
    return v;
  }

  void append_utf8(std::uint32_t code) {
    if (code < 0x80) {
      buffer_.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      buffer_.push_back(static_cast<char>(0xC0 | (code >> 6)));
      buffer_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      buffer_.push_back(static_cast<char>(0xE0 | (code >> 12)));
      buffer_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      buffer_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      buffer_.push_back(static_cast<char>(0xF0 | (code >> 18)));
      buffer_.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      buffer_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      buffer_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  static bool digit(const unsigned char* at, const unsigned char* end) { return at != end && *at >= '0' && *at <= '9'; }

  // A number as the library reads it: an integer that fits its type stays one
  // (unsigned unless negative); anything else is a double, which must be finite.
  bool read_number(Json& out) {
    const unsigned char* start = p_;
    bool integer = true;
    take('-');
    if (take('0')) {
    } else if (digit(p_, end_)) {
      while (digit(p_, end_)) ++p_;
    } else {
      return false;
    }
    if (take('.')) {
      integer = false;
      if (!digit(p_, end_)) return false;
      while (digit(p_, end_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integer = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digit(p_, end_)) return false;
      while (digit(p_, end_)) ++p_;
    }
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    if (integer) {
      if (*first == '-') {
        Json::number_integer_t v = 0;
        auto [ptr, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && ptr == last) {
          out = v;
          return true;
        }
      } else {
        Json::number_unsigned_t v = 0;
        auto [ptr, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && ptr == last) {
          out = v;
          return true;
        }
      }
    }
    // strtod in the "C" locale, whatever the program's locale says.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (c_locale == locale_t(nullptr)) return false;
    std::string digits(first, last);
    char* parsed_end = nullptr;
    const double v = strtod_l(digits.c_str(), &parsed_end, c_locale);
    if (parsed_end != digits.c_str() + digits.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
  }

  void put(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return;
    }
    auto& frame = frames_.back();
    ++t_work;
    if (frame.value.is_object()) {
      frame.members.emplace_back(std::move(frame.pending_key), std::move(v));
    } else {
      frame.value.get_ref<Json::array_t&>().push_back(std::move(v));
    }
  }
  bool close() {
    Frame& frame = frames_.back();
    if (frame.value.is_object()) {
      // The keys are known to be new (checked when read): appended in order without
      // the ordered map's own search for each, which would make a large object
      // quadratic, into a list made the right size at once.
      auto& entries = static_cast<Json::object_t::Container&>(frame.value.get_ref<Json::object_t&>());
      entries.reserve(frame.members.size());
      for (auto& member : frame.members) entries.emplace_back(std::move(member.first), std::move(member.second));
    }
    Json v = std::move(frame.value);
    frames_.pop_back();
    put(std::move(v));
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  std::string refusal_;
  WipedString buffer_;
  // A deque: open frames never move while others are opened.
  std::deque<Frame> frames_;
  Json root_;
};


}  // namespace

std::size_t strict_json_work() { return t_work; }

std::size_t strict_json_key_comparisons() { return t_key_comparisons; }

std::optional<Json> read_json_keeping_no_copies(std::string_view text) {
  SecretSafeReader reader(text);
  return reader.read();
}

Result<Json, std::string> parse_strict_json(std::string_view text) {
  std::string refusal;
  {
    const std::size_t work_before = t_work;
    SecretSafeReader reader(text);
    if (auto value = reader.read()) return std::move(*value);
    t_work = work_before;
    refusal = reader.refusal();
  }
  if (!refusal.empty()) return fail(std::move(refusal));
  // Not JSON: the library's reader says why, with the same words as always.
  SyntaxErrorOnly describer;
  Json::sax_parse(text.begin(), text.end(), &describer, nlohmann::detail::input_format_t::json, true);
  return fail(describer.error().empty() ? std::string("invalid JSON") : describer.error());
}

Result<std::vector<const Json*>, std::string> record_fields(const Json& value,
                                                            std::initializer_list<std::string_view> fields) {
  std::vector<const Json*> out(fields.size(), nullptr);
  if (value.is_object()) {
    std::size_t i = 0;
    for (auto name : fields) {
      auto it = value.find(std::string(name));
      if (it != value.end()) out[i] = &*it;
      ++i;
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > fields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected at most " +
                  std::to_string(fields.size()) + " elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  return fail("invalid type: " + describe_json_type(value) + ", expected a map or a sequence");
}

std::string describe_json_type(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
  }
}

}  // namespace lomarin
