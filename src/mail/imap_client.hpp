// The IMAP protocol engine: tagged commands and their answers over an
// ImapTransport. It knows the handful of commands the header reader sends and
// nothing about sockets or TLS.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_protocol.hpp"

namespace lomarin::mail {

// One FETCH answer: its UID and its header bytes, when it carries them.
struct FetchAnswer {
  std::optional<std::uint32_t> uid;
  std::optional<std::string> header;
};

// Parses an untagged "* n FETCH (...)" response; none for other responses.
// A FETCH response that cannot be parsed is a protocol failure.
Result<std::optional<FetchAnswer>, ImapFailure> parse_fetch_answer(const ImapResponse& response,
                                                                  std::size_t max_nesting = 32);

// The UIDVALIDITY of an untagged "* OK [UIDVALIDITY n]" response, if it is one.
Result<std::optional<std::uint32_t>, ImapFailure> parse_uid_validity(std::string_view line);

// An IMAP quoted string; none when the value holds a character that cannot be
// sent in one (CR, LF or NUL).
std::optional<std::string> imap_quoted(std::string_view value);

// The XOAUTH2 initial response: base64 of "user=" user ^A "auth=Bearer " token ^A ^A.
std::string xoauth2_response(std::string_view user, std::string_view token);

class ImapClient {
 public:
  ImapClient(ImapTransport& transport, ImapLimits limits, std::chrono::steady_clock::time_point deadline)
      : stream_(transport, limits, deadline) {}

  // The server's greeting: "* OK" or "* PREAUTH"; a BYE or anything else fails.
  Result<void, ImapFailure> read_greeting();
  Result<void, ImapFailure> login(std::string_view user, std::string_view password);
  Result<void, ImapFailure> authenticate_xoauth2(std::string_view user, std::string_view token);
  // EXAMINE "INBOX"; the UIDVALIDITY it reported, if any.
  Result<std::optional<std::uint32_t>, ImapFailure> examine_inbox();
  // UID SEARCH with `key`; the distinct UIDs greater than `floor` (if given),
  // ascending, at most `keep` of them (the highest).
  Result<std::vector<std::uint32_t>, ImapFailure> uid_search(std::string_view key, std::size_t keep,
                                                             std::optional<std::uint32_t> floor);
  // UID FETCH of the header blocks of `uids`; every FETCH answer goes to `on_answer`.
  Result<void, ImapFailure> uid_fetch_headers(const std::vector<std::uint32_t>& uids,
                                              const std::function<void(FetchAnswer&&)>& on_answer);
  // LOGOUT; its outcome does not matter.
  void logout();

 private:
  using Untagged = std::function<Result<void, ImapFailure>(const ImapResponse&)>;
  using Continuation = std::function<std::string(std::string_view)>;

  // Sends one command and reads up to its tagged answer. The command line is
  // wiped from memory once sent (it may hold a password).
  Result<void, ImapFailure> run(std::string command, const Untagged& on_untagged,
                                const Continuation& on_continuation = {}, SearchCollector* search = nullptr);

  ImapStream stream_;
  unsigned next_tag_ = 1;
};

}  // namespace lomarin::mail
