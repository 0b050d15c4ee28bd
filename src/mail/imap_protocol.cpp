/*
 * Turns the raw bytes from an ImapTransport into whole IMAP responses and walks their tokens.
 * ImapStream keeps one growing buffer with a read position: read_line takes text up to an LF,
 * read_literal takes exactly an announced byte count, and read_response alternates the two until a
 * line announces no literal, checking each bound in ImapLimits on the way. When a SearchCollector
 * is passed, an untagged SEARCH line goes to it piece by piece instead of being buffered, so its
 * length is not held to max_line. ResponseCursor then reads an ImapResponse line by line, stepping
 * into literals[i] when lines[i] ends in an announcement.
 */
#include "mail/imap_protocol.hpp"

#include <algorithm>
#include <limits>

namespace lomarin::mail {
namespace {

// Bytes asked of the transport per fill; the buffer grows by this much before each read and is cut
// back to what arrived.
constexpr std::size_t kReadChunk = 64 * 1024;

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Hands out fixed bytes, then reports the connection closed.
class MemoryTransport : public ImapTransport {
 public:
  // Only a view is held, so the caller's bytes must outlive this transport, as they do inside
  // split_responses.
  explicit MemoryTransport(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t, TransportFailure> read_some(char* buffer, std::size_t size,
                                                  std::chrono::steady_clock::time_point) override {
    // Running out reports Closed, which fill turns into ImapFailure::Closed; split_responses uses
    // drained() to tell the normal end from a truncated response.
    if (bytes_.empty()) return fail(TransportFailure::Closed);
    std::size_t n = std::min(size, bytes_.size());
    std::copy_n(bytes_.data(), n, buffer);
    bytes_.remove_prefix(n);
    return n;
  }
  // Writes are accepted and dropped; split_responses only reads.
  Result<void, TransportFailure> write_all(std::string_view, std::chrono::steady_clock::time_point) override {
    return {};
  }
  bool drained() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

}  // namespace

// Only a-z fold to upper case, so every other byte compares exactly; strings of different lengths
// never match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// The trailing return covers a value outside the listed enumerators.
std::string_view failure_name(ImapFailure failure) {
  switch (failure) {
    case ImapFailure::Io: return "io";
    case ImapFailure::Closed: return "closed";
    case ImapFailure::Protocol: return "protocol";
    case ImapFailure::Limit: return "limit";
    case ImapFailure::No: return "no";
    case ImapFailure::Bad: return "bad";
    case ImapFailure::Refused: return "refused";
  }
  return "unknown";
}

// ---- SEARCH numbers -------------------------------------------------------------

Result<void, ImapFailure> SearchCollector::finish_number() {
  // No digits since the last separator (two blanks in a row, or a blank before the line's end)
  // means there is no number to finish.
  if (digits_ == 0) return {};
  const std::uint64_t value = current_;
  current_ = 0;
  digits_ = 0;
  // IMAP UIDs are nonzero 32-bit numbers, so 0 or anything above 4294967295 fails the whole search
  // as Protocol; current_ is 64-bit, so a 10-digit value like 9999999999 is held and refused here
  // instead of wrapping.
  if (value == 0 || value > std::numeric_limits<std::uint32_t>::max()) return fail(ImapFailure::Protocol);
  // Counted before the floor and keep filters, so numbers_read includes UIDs that are then
  // dropped.
  ++read_;
  const auto uid = static_cast<std::uint32_t>(value);
  // With floor 41, the UIDs 41 and below are dropped.
  if (floor_ && uid <= *floor_) return {};
  // Once full, a number below every kept one changes nothing.
  if (kept_.size() >= keep_ && (keep_ == 0 || uid <= *kept_.begin())) return {};
  // The set drops duplicates; when it holds one more than keep_, the smallest goes. Example with
  // keep 2 and kept {5, 9}: 7 gives {5, 7, 9}, then 5 is erased, leaving {7, 9}; 3 would have been
  // refused by the check above.
  kept_.insert(uid);
  if (kept_.size() > keep_) kept_.erase(kept_.begin());
  return {};
}

// Text may arrive split at any byte, so a number's digits can span calls: current_ and digits_
// carry it over until a blank, a CR or `end` finishes it.
Result<void, ImapFailure> SearchCollector::feed(std::string_view text, bool end) {
  for (char c : text) {
    if (is_digit(c)) {
      // Eleven digits cannot be a 32-bit value, so the count is capped before current_ grows
      // further.
      if (++digits_ > 10) return fail(ImapFailure::Protocol);
      current_ = current_ * 10 + static_cast<std::uint64_t>(c - '0');
    } else if (c == ' ' || c == '\r') {
      LOMARIN_TRY(finish_number());
    } else {
      // Any other character, a letter or a stray LF included, fails the whole answer as Protocol.
      return fail(ImapFailure::Protocol);
    }
  }
  if (end) LOMARIN_TRY(finish_number());
  return {};
}

// ---- Reading responses ----------------------------------------------------------

std::optional<std::size_t> literal_announcement(std::string_view line) {
  // Only an announcement at the very end of the line counts: "a {5}" gives 5, "{5+}" also gives 5,
  // while "{}" or "{x}" give none.
  if (line.empty() || line.back() != '}') return std::nullopt;
  const std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // The text between the last "{" and the closing "}"; for "{12}" open is 0 and this takes the two
  // characters "12".
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Sizes above 4294967295 count as no announcement, so such a line is read as an ordinary line.
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(n);
}

Result<void, ImapFailure> ImapStream::fill() {
  // Checked before each read as well as handed to the transport, so a server that trickles bytes
  // cannot stretch the session past the deadline.
  if (std::chrono::steady_clock::now() >= deadline_) return fail(ImapFailure::Io);
  // Consumed bytes are erased only once they are at least half the buffer. Example: pos_ 40000 in
  // a 70000-byte buffer is compacted; pos_ 20000 is not.
  if (pos_ > 0 && pos_ * 2 >= buffer_.size()) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  const std::size_t old = buffer_.size();
  // The buffer grows first so the transport writes straight into it; on failure it returns to its
  // old size, on success it is cut to the bytes actually read.
  buffer_.resize(old + kReadChunk);
  auto n = transport_.read_some(buffer_.data() + old, kReadChunk, deadline_);
  if (!n) {
    buffer_.resize(old);
    return fail(n.error() == TransportFailure::Closed ? ImapFailure::Closed : ImapFailure::Io);
  }
  buffer_.resize(old + *n);
  return {};
}

Result<void, ImapFailure> ImapStream::write(std::string_view bytes) {
  // Same deadline check and Closed/Io mapping as fill.
  if (std::chrono::steady_clock::now() >= deadline_) return fail(ImapFailure::Io);
  auto r = transport_.write_all(bytes, deadline_);
  if (!r) return fail(r.error() == TransportFailure::Closed ? ImapFailure::Closed : ImapFailure::Io);
  return {};
}

Result<void, ImapFailure> ImapStream::read_line(std::string& out, SearchCollector* search, bool first,
                                               bool& streamed) {
  // Only the first line of a response read with a collector can be a SEARCH answer; every other
  // line is decided from the start and read as text.
  bool decided = !(first && search);
  bool streaming = false;
  for (;;) {
    const std::size_t nl = buffer_.find('\n', pos_);
    const bool found = nl != std::string::npos;
    const std::size_t end = found ? nl : buffer_.size();
    std::string_view chunk(buffer_.data() + pos_, end - pos_);
    // Streaming: the rest of the SEARCH line goes to the collector chunk by chunk and none of it
    // is kept in out.
    if (streaming) {
      // Keep a trailing CR for the next round: it may start the line's end.
      if (!found && !chunk.empty() && chunk.back() == '\r') chunk.remove_suffix(1);
      // `found` tells the collector the line has ended so its last number is finished; the LF
      // itself is not in chunk.
      LOMARIN_TRY(search->feed(chunk, found));
      pos_ += chunk.size();
      if (found) {
        pos_ = nl + 1;
        return {};
      }
    } else {
      // One more byte for the CR of the line's end.
      if (out.size() + chunk.size() > limits_.max_line + 1) return fail(ImapFailure::Limit);
      out.append(chunk);
      pos_ = found ? nl + 1 : end;
      if (found && !out.empty() && out.back() == '\r') out.pop_back();
      // Once the CR is stripped the line must fit max_line exactly; the earlier check's extra byte
      // only lets that CR through.
      if (found && out.size() > limits_.max_line) return fail(ImapFailure::Limit);
      // Decided once nine characters are in, "* SEARCH" plus the next one, which tells "* SEARCH 4
      // 7" from a longer keyword; a shorter complete line is decided as it stands.
      if (!decided && (found || out.size() >= 9)) {
        decided = true;
        if (istarts_with(out, "* SEARCH") && (out.size() == 8 || out[8] == ' ' || out[8] == '\r')) {
          streaming = true;
          streamed = true;
          // Characters already read past "* SEARCH" go to the collector, and out is cut to the
          // bare keyword so the response's lines hold only "* SEARCH".
          LOMARIN_TRY(search->feed(std::string_view(out).substr(8), found));
          out = "* SEARCH";
          if (found) return {};
          continue;
        }
      }
      if (found) return {};
    }
    // No LF yet: read more and search again from pos_, which already moved past the text used.
    LOMARIN_TRY(fill());
  }
}

Result<void, ImapFailure> ImapStream::read_literal(std::size_t size, std::string& out) {
  out.clear();
  out.reserve(size);
  // Copies exactly `size` bytes whatever they hold, CR, LF and NUL included, reading more only
  // when the buffer is used up.
  while (out.size() < size) {
    if (pos_ == buffer_.size()) LOMARIN_TRY(fill());
    const std::size_t take = std::min(size - out.size(), buffer_.size() - pos_);
    out.append(buffer_, pos_, take);
    pos_ += take;
  }
  return {};
}

Result<ImapResponse, ImapFailure> ImapStream::read_response(SearchCollector* search) {
  ImapResponse r;
  bool streamed = false;
  std::string line;
  // Only this first line may be streamed; lines that follow literals are read without a collector.
  LOMARIN_TRY(read_line(line, search, true, streamed));
  if (streamed) {
    r.lines.push_back(std::move(line));
    r.search_streamed = true;
    return r;
  }
  for (;;) {
    // Each line either ends the response or announces a literal, so lines[i] pairs with
    // literals[i]. Example: "* 1 FETCH (BODY[HEADER] {5}", five bytes, then ")" gives two lines
    // and one literal.
    const auto literal = literal_announcement(line);
    r.lines.push_back(std::move(line));
    if (!literal) return r;
    // Both bounds are checked before any literal byte is read: with the defaults, a 17th literal
    // or one announced above 1 MiB fails as Limit.
    if (r.literals.size() >= limits_.max_literals || *literal > limits_.max_literal) return fail(ImapFailure::Limit);
    std::string bytes;
    LOMARIN_TRY(read_literal(*literal, bytes));
    r.literals.push_back(std::move(bytes));
    line.clear();
    LOMARIN_TRY(read_line(line, nullptr, false, streamed));
  }
}

Result<std::vector<ImapResponse>, ImapFailure> split_responses(std::string_view bytes, const ImapLimits& limits) {
  MemoryTransport transport(bytes);
  // No deadline is needed: the transport holds everything in memory and reports Closed when it
  // runs out.
  ImapStream stream(transport, limits, std::chrono::steady_clock::time_point::max());
  std::vector<ImapResponse> out;
  // The end of the input between two responses is the normal end; anywhere
  // else it is a truncated response.
  while (stream.has_pending() || !transport.drained()) {
    // Input ending inside a response makes the transport report Closed, which fails the whole
    // split.
    auto r = stream.read_response();
    if (!r) return fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// ---- Tokens ---------------------------------------------------------------------

char ResponseCursor::peek() const { return pos_ < line().size() ? line()[pos_] : '\0'; }

// Past the last character of the last line; on an earlier line the cursor is never at the end even
// at that line's end, since a literal and a further line follow.
bool ResponseCursor::at_end() const { return line_ + 1 >= r_.lines.size() && pos_ >= line().size(); }

bool ResponseCursor::space() {
  if (peek() != ' ') return false;
  ++pos_;
  return true;
}

// Brackets nest, and inside them blanks, parentheses, quotes and "{" belong to the atom; an
// unmatched "]" ends it. Control characters and DEL fail anywhere. An empty atom or an unclosed
// bracket fails, and on any failure pos_ stays where it was.
std::optional<std::string> ResponseCursor::atom() {
  const std::string& l = line();
  std::size_t i = pos_;
  std::size_t brackets = 0;
  while (i < l.size()) {
    const char c = l[i];
    if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets == 0) break;
      --brackets;
    } else if (brackets == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{')) {
      break;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return std::nullopt;
    }
    ++i;
  }
  if (i == pos_ || brackets != 0) return std::nullopt;
  std::string out = l.substr(pos_, i - pos_);
  pos_ = i;
  return out;
}

std::optional<std::uint64_t> ResponseCursor::number() {
  const std::string& l = line();
  std::size_t i = pos_;
  std::uint64_t n = 0;
  while (i < l.size() && is_digit(l[i])) {
    // At most 19 digits are taken, up to 9999999999999999999, which is below 2^64; a twentieth
    // fails and leaves pos_ unmoved.
    if (i - pos_ >= 19) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(l[i] - '0');
    ++i;
  }
  if (i == pos_) return std::nullopt;
  pos_ = i;
  return n;
}

// An outer none means no nstring here and pos_ unmoved; an outer value holding none is NIL.
std::optional<std::optional<std::string>> ResponseCursor::nstring() {
  const std::string& l = line();
  const char c = peek();
  if (c == '"') {
    std::string out;
    std::size_t i = pos_ + 1;
    while (i < l.size()) {
      // A backslash takes the next character as it stands; a string whose closing quote or escaped
      // character is missing at the line's end fails.
      if (l[i] == '\\') {
        if (i + 1 >= l.size()) return std::nullopt;
        out.push_back(l[i + 1]);
        i += 2;
      } else if (l[i] == '"') {
        pos_ = i + 1;
        return std::optional<std::string>(std::move(out));
      } else {
        out.push_back(l[i]);
        ++i;
      }
    }
    return std::nullopt;
  }
  if (c == '{') {
    // A literal announcement ends its line; the literal follows it.
    auto size = literal_announcement(std::string_view(l).substr(pos_));
    // This line must have its literal read and a following line must exist to continue on.
    if (!size || line_ >= r_.literals.size() || line_ + 1 >= r_.lines.size()) return std::nullopt;
    // The first "}" after pos_ must be the line's last character, so the announcement is exactly
    // the rest of the line.
    if (l.find('}', pos_) != l.size() - 1) return std::nullopt;
    const std::string& literal = r_.literals[line_];
    // A size that disagrees with the literal read for this line fails instead of returning other
    // bytes.
    if (literal.size() != *size) return std::nullopt;
    // Reading resumes at the start of the line after the literal.
    ++line_;
    pos_ = 0;
    return std::optional<std::string>(literal);
  }
  const std::size_t save = pos_;
  auto word = atom();
  // NIL matches in any case; any other atom is not an nstring, so the cursor goes back.
  if (word && iequals(*word, "NIL")) return std::optional<std::string>();
  pos_ = save;
  return std::nullopt;
}

bool ResponseCursor::open_list() {
  if (peek() != '(') return false;
  ++pos_;
  return true;
}

bool ResponseCursor::close_list() {
  if (peek() != ')') return false;
  ++pos_;
  return true;
}

bool ResponseCursor::skip_value() { return skip_value_at(0); }

bool ResponseCursor::skip_value_at(std::size_t depth) {
  const char c = peek();
  if (c == '(') {
    // Each "(" adds one level; at depth max_nesting_ a further list fails, which keeps the
    // recursion bounded.
    if (depth >= max_nesting_) return false;
    ++pos_;
    bool first = true;
    for (;;) {
      // Inside a list: ")" closes it, the line's end without one fails, items after the first need
      // a blank, and a ")" right after that blank also closes, so "(a )" passes.
      if (close_list()) return true;
      if (pos_ >= line().size()) return false;
      if (!first && !space()) return false;
      if (close_list()) return true;
      if (!skip_value_at(depth + 1)) return false;
      first = false;
    }
  }
  // Quoted strings and literals go through nstring, which may step onto the next line; anything
  // else, numbers and NIL included, must be an atom.
  if (c == '"' || c == '{') return nstring().has_value();
  return atom().has_value();
}

std::string_view ResponseCursor::rest_of_line() const {
  // pos_ is clamped, so a cursor at or past the end gives an empty view.
  return std::string_view(line()).substr(std::min(pos_, line().size()));
}

}  // namespace lomarin::mail
