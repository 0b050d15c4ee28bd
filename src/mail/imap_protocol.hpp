// Reading IMAP server responses: whole responses (lines with their literals) off a
// transport, within fixed bounds, and a cursor that walks their tokens (atoms,
// numbers, quoted strings, literals, NIL and parenthesised lists).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "mail/imap_transport.hpp"

namespace lomarin::mail {

// Bounds that keep a hostile or broken server from holding a session forever or
// filling memory.
struct ImapLimits {
  std::size_t max_line = 1u << 20;        // one response line, literals excluded
  std::size_t max_literal = 1u << 20;     // one literal
  std::size_t max_literals = 16;          // literals in one response
  unsigned max_continuations = 4;         // continuation requests answered in one AUTHENTICATE
  std::size_t max_nesting = 32;           // parenthesised lists inside one another
};

enum class ImapFailure {
  Io,        // read or write error, time-out, deadline passed
  Closed,    // the server closed the connection
  Protocol,  // an answer that cannot be parsed
  Limit,     // an answer beyond the bounds above
  No,        // tagged NO
  Bad,       // tagged BAD
  Refused,   // the client refused to send a value (a line break in it)
};

std::string_view failure_name(ImapFailure failure);

// One server response: `lines[i]` (without its CRLF) is followed by `literals[i]`
// when it ends in a literal announcement "{n}".
struct ImapResponse {
  std::vector<std::string> lines;
  std::vector<std::string> literals;
  // Set for an untagged SEARCH answer read by a SearchCollector: its numbers went
  // to the collector and `lines` holds only "* SEARCH".
  bool search_streamed = false;
};

// Collects the UIDs of SEARCH answers as a set, keeping only the `keep` highest
// greater than `floor`, so memory stays bounded whatever the server sends. There
// is no limit on how many numbers are read: a mailbox of millions of messages
// answers millions of them, and the session's deadline bounds the time.
class SearchCollector {
 public:
  SearchCollector(std::size_t keep, std::optional<std::uint32_t> floor) : keep_(keep), floor_(floor) {}

  // Feeds the text after "* SEARCH"; `end` marks the end of the line.
  Result<void, ImapFailure> feed(std::string_view text, bool end);
  // The kept UIDs, ascending.
  std::vector<std::uint32_t> uids() const { return {kept_.begin(), kept_.end()}; }
  std::size_t numbers_read() const { return read_; }

 private:
  Result<void, ImapFailure> finish_number();

  std::size_t keep_;
  std::optional<std::uint32_t> floor_;
  std::set<std::uint32_t> kept_;
  std::size_t read_ = 0;
  std::uint64_t current_ = 0;
  std::size_t digits_ = 0;
};

// Reads responses off a transport. Every read waits no later than the deadline.
class ImapStream {
 public:
  ImapStream(ImapTransport& transport, ImapLimits limits, std::chrono::steady_clock::time_point deadline)
      : transport_(transport), limits_(limits), deadline_(deadline) {}

  // One whole response. With `search`, an untagged SEARCH answer is read number
  // by number into it instead of being buffered.
  Result<ImapResponse, ImapFailure> read_response(SearchCollector* search = nullptr);
  Result<void, ImapFailure> write(std::string_view bytes);

  const ImapLimits& limits() const { return limits_; }
  // True while bytes that were read are not yet handed out.
  bool has_pending() const { return pos_ < buffer_.size(); }

 private:
  Result<void, ImapFailure> fill();
  Result<void, ImapFailure> read_line(std::string& out, SearchCollector* search, bool first, bool& streamed);
  Result<void, ImapFailure> read_literal(std::size_t size, std::string& out);

  ImapTransport& transport_;
  ImapLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

// The literal size announced at the end of a line ("{n}" or "{n+}"), if any.
std::optional<std::size_t> literal_announcement(std::string_view line);

// Splits a whole response held in memory (the fuzzing and test entry point).
Result<std::vector<ImapResponse>, ImapFailure> split_responses(std::string_view bytes, const ImapLimits& limits);

// Walks the tokens of one response.
class ResponseCursor {
 public:
  explicit ResponseCursor(const ImapResponse& response, std::size_t max_nesting = 32)
      : r_(response), max_nesting_(max_nesting) {}

  bool at_end() const;
  // Consumes one blank; false when there is none.
  bool space();
  // An atom: characters up to a blank, "(" or ")" (brackets kept with what they
  // enclose, so BODY[HEADER.FIELDS (FROM)] is one atom).
  std::optional<std::string> atom();
  std::optional<std::uint64_t> number();
  // A quoted string, a literal or NIL (none inside the optional's value).
  std::optional<std::optional<std::string>> nstring();
  // Skips one value of any kind (a list with all it holds).
  bool skip_value();
  bool open_list();
  bool close_list();
  // The rest of the current line, unread.
  std::string_view rest_of_line() const;

 private:
  bool skip_value_at(std::size_t depth);
  char peek() const;
  const std::string& line() const { return r_.lines[line_]; }

  const ImapResponse& r_;
  std::size_t max_nesting_;
  std::size_t line_ = 0;
  std::size_t pos_ = 0;
};

// ASCII case-insensitive comparison for protocol keywords.
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);

}  // namespace lomarin::mail
