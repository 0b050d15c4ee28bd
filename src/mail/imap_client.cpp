/*
 * Speaks the client side of IMAP over stream_, with one command at a time. run sends a tagged line
 * and then reads answers until the tagged status arrives. It sends continuation requests to a
 * callback, passes untagged answers to a handler and stops on anything else. Login, XOAUTH2,
 * EXAMINE, UID SEARCH, UID FETCH and LOGOUT are each built on run, and the free parsers turn
 * single answers into values. Command text that may hold credentials is wiped after it is sent.
 */
#include "mail/imap_client.hpp"

#include <limits>

#include <openssl/evp.h>

#include "core/secret_text.hpp"

namespace lomarin::mail {
namespace {

// The buffer holds 4 output bytes per 3 input bytes, rounded up, plus the NUL that EVP_EncodeBlock
// writes. For 5 bytes that is 9, and the result is cut to the 8 characters it returns.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The word after "TAG " of a tagged answer.
Result<void, ImapFailure> tagged_status(std::string_view rest) {
  // The status word must end the line or be followed by a space, so "OKAY" is a protocol failure
  // rather than success.
  if (istarts_with(rest, "OK") && (rest.size() == 2 || rest[2] == ' ')) return {};
  if (istarts_with(rest, "NO") && (rest.size() == 2 || rest[2] == ' ')) return fail(ImapFailure::No);
  if (istarts_with(rest, "BAD") && (rest.size() == 3 || rest[3] == ' ')) return fail(ImapFailure::Bad);
  return fail(ImapFailure::Protocol);
}

}  // namespace

// Any CR, LF or NUL makes the value unsendable as a quoted string: the partial copy is wiped and
// no value comes back. For example a"b becomes "a\"b".
std::optional<std::string> imap_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() * 2 + 2);  // every byte escaped at most: never grows
  out.push_back('"');
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      cleanse_string(out);
      return std::nullopt;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The SASL string is "user=" user, then 0x01, "auth=Bearer " token, then two 0x01 bytes, all
// base64-encoded. The plain form is wiped because it holds the token.
std::string xoauth2_response(std::string_view user, std::string_view token) {
  std::string raw;
  raw.reserve(user.size() + token.size() + 24);
  raw.append("user=").append(user).push_back('\x01');
  raw.append("auth=Bearer ").append(token).append("\x01\x01");
  std::string out = base64(raw);
  cleanse_string(raw);
  return out;
}

// A line without this prefix is not an error and gives no value.
Result<std::optional<std::uint32_t>, ImapFailure> parse_uid_validity(std::string_view line) {
  constexpr std::string_view kPrefix = "* OK [UIDVALIDITY ";
  if (!istarts_with(line, kPrefix)) return std::optional<std::uint32_t>();
  std::string_view rest = line.substr(kPrefix.size());
  std::uint64_t n = 0;
  std::size_t i = 0;
  // At most 11 digits are read, so n stays far below 2^64 before the range check. For example
  // "3857529045]" yields 3857529045.
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 11) {
    n = n * 10 + static_cast<std::uint64_t>(rest[i] - '0');
    ++i;
  }
  // No digits, a missing "]" or a value above 4294967295 is a protocol failure.
  if (i == 0 || i >= rest.size() || rest[i] != ']' || n > std::numeric_limits<std::uint32_t>::max()) {
    return fail(ImapFailure::Protocol);
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n));
}

// Untagged answers other than "* n FETCH" (such as "* 3 EXISTS") give no value, while a FETCH with
// a malformed item list fails. Items are name and value pairs separated by spaces, and an item
// that is repeated replaces the earlier one.
Result<std::optional<FetchAnswer>, ImapFailure> parse_fetch_answer(const ImapResponse& response,
                                                                  std::size_t max_nesting) {
  ResponseCursor c(response, max_nesting);
  auto star = c.atom();
  if (!star || *star != "*" || !c.space()) return std::optional<FetchAnswer>();
  if (!c.number() || !c.space()) return std::optional<FetchAnswer>();
  auto word = c.atom();
  if (!word || !iequals(*word, "FETCH")) return std::optional<FetchAnswer>();
  // Once FETCH has been seen, a missing parenthesised list is a protocol failure rather than
  // another kind of answer.
  if (!c.space() || !c.open_list()) return fail(ImapFailure::Protocol);
  FetchAnswer answer;
  if (c.close_list()) return std::optional<FetchAnswer>(std::move(answer));
  for (;;) {
    auto name = c.atom();
    if (!name || !c.space()) return fail(ImapFailure::Protocol);
    if (iequals(*name, "UID")) {
      auto uid = c.number();
      // UID 0 and values beyond 32 bits are refused.
      if (!uid || *uid == 0 || *uid > std::numeric_limits<std::uint32_t>::max()) return fail(ImapFailure::Protocol);
      answer.uid = static_cast<std::uint32_t>(*uid);
    } else if (iequals(*name, "RFC822.HEADER") || iequals(*name, "BODY[HEADER]")) {
      auto value = c.nstring();
      if (!value) return fail(ImapFailure::Protocol);
      // A NIL header leaves the header as it was.
      if (*value) answer.header = std::move(**value);
    } else if (!c.skip_value()) {
      return fail(ImapFailure::Protocol);
    }
    if (c.close_list()) break;
    if (!c.space()) return fail(ImapFailure::Protocol);
  }
  return std::optional<FetchAnswer>(std::move(answer));
}

Result<void, ImapFailure> ImapClient::run(std::string command, const Untagged& on_untagged,
                                          const Continuation& on_continuation, SearchCollector* search) {
  // Each command gets a fresh tag "A" followed by the counter, so the tagged answer can be matched
  // to this command.
  const std::string tag = "A" + std::to_string(next_tag_++);
  std::string line;
  line.reserve(tag.size() + command.size() + 3);
  line.append(tag).push_back(' ');
  line.append(command).append("\r\n");
  // The command may hold a password (LOGIN), so both it and the sent line are wiped before the
  // write result is checked.
  cleanse_string(command);
  auto sent = stream_.write(line);
  cleanse_string(line);
  LOMARIN_TRY(sent);

  unsigned continuations = 0;
  for (;;) {
    auto response = stream_.read_response(search);
    if (!response) return fail(response.error());
    const std::string& first = response->lines.front();
    if (!first.empty() && first[0] == '+') {
      // A continuation is only valid for a command that has a handler, and their number is capped
      // by max_continuations.
      if (!on_continuation) return fail(ImapFailure::Protocol);
      if (++continuations > stream_.limits().max_continuations) return fail(ImapFailure::Limit);
      std::string_view text = std::string_view(first).substr(1);
      if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
      // The answer may carry a credential (XOAUTH2): the line is put together in one
      // buffer of its final size, so no copy is left behind by a growing string.
      std::string answer = on_continuation(text);
      std::string reply;
      reply.reserve(answer.size() + 2);
      reply.append(answer).append("\r\n");
      cleanse_string(answer);
      auto wrote = stream_.write(reply);
      cleanse_string(reply);
      LOMARIN_TRY(wrote);
      continue;
    }
    if (first.size() >= 2 && first[0] == '*' && first[1] == ' ') {
      // Search results already consumed by the collector while reading are not passed to the
      // handler again.
      if (response->search_streamed) continue;
      LOMARIN_TRY(on_untagged(*response));
      continue;
    }
    // Only a line that begins with this tag followed by a space ends the command; any other line
    // fails the command.
    if (first.size() > tag.size() && first.compare(0, tag.size(), tag) == 0 && first[tag.size()] == ' ') {
      return tagged_status(std::string_view(first).substr(tag.size() + 1));
    }
    return fail(ImapFailure::Protocol);
  }
}

Result<void, ImapFailure> ImapClient::read_greeting() {
  auto response = stream_.read_response();
  if (!response) return fail(response.error());
  const std::string& first = response->lines.front();
  // PREAUTH is accepted like OK; BYE means the server closed at once.
  if (istarts_with(first, "* OK") || istarts_with(first, "* PREAUTH")) return {};
  if (istarts_with(first, "* BYE")) return fail(ImapFailure::Closed);
  return fail(ImapFailure::Protocol);
}

Result<void, ImapFailure> ImapClient::login(std::string_view user, std::string_view password) {
  auto quoted_user = imap_quoted(user);
  auto quoted_password = imap_quoted(password);
  // A user or password that cannot be quoted fails as Refused without anything being sent, and a
  // quoted password that was built is still wiped.
  if (!quoted_user || !quoted_password) {
    if (quoted_password) cleanse_string(*quoted_password);
    return fail(ImapFailure::Refused);
  }
  constexpr std::string_view kLogin = "LOGIN ";
  std::string command;
  command.reserve(kLogin.size() + quoted_user->size() + 1 + quoted_password->size());
  command.append(kLogin).append(*quoted_user).append(" ").append(*quoted_password);
  cleanse_string(*quoted_password);
  // Untagged answers during login are ignored.
  return run(std::move(command), [](const ImapResponse&) -> Result<void, ImapFailure> { return {}; });
}

Result<void, ImapFailure> ImapClient::authenticate_xoauth2(std::string_view user, std::string_view token) {
  // Every continuation is answered with the same base64 response.
  return run(
      "AUTHENTICATE XOAUTH2", [](const ImapResponse&) -> Result<void, ImapFailure> { return {}; },
      [&](std::string_view) { return xoauth2_response(user, token); });
}

Result<std::optional<std::uint32_t>, ImapFailure> ImapClient::examine_inbox() {
  std::optional<std::uint32_t> validity;
  // Each untagged "* OK [UIDVALIDITY n]" sets the value and the last one wins. A malformed one
  // fails the whole command, and no such line gives no value.
  LOMARIN_TRY(run("EXAMINE \"INBOX\"", [&](const ImapResponse& r) -> Result<void, ImapFailure> {
    auto v = parse_uid_validity(r.lines.front());
    if (!v) return fail(v.error());
    if (*v) validity = *v;
    return {};
  }));
  return validity;
}

Result<std::vector<std::uint32_t>, ImapFailure> ImapClient::uid_search(std::string_view key, std::size_t keep,
                                                                       std::optional<std::uint32_t> floor) {
  // The collector is handed to the stream so that search results are gathered while they are read.
  // There is no continuation handler, so a "+" answer fails the search.
  SearchCollector collector(keep, floor);
  LOMARIN_TRY(run(
      "UID SEARCH " + std::string(key), [](const ImapResponse&) -> Result<void, ImapFailure> { return {}; }, {},
      &collector));
  return collector.uids();
}

Result<void, ImapFailure> ImapClient::uid_fetch_headers(const std::vector<std::uint32_t>& uids,
                                                        const std::function<void(FetchAnswer&&)>& on_answer) {
  // The UIDs are joined with commas, so {5, 9, 12} gives "UID FETCH 5,9,12 (UID RFC822.HEADER)".
  std::string set;
  for (std::size_t i = 0; i < uids.size(); ++i) {
    if (i) set.push_back(',');
    set += std::to_string(uids[i]);
  }
  const std::size_t nesting = stream_.limits().max_nesting;
  return run("UID FETCH " + set + " (UID RFC822.HEADER)", [&](const ImapResponse& r) -> Result<void, ImapFailure> {
    auto answer = parse_fetch_answer(r, nesting);
    // One malformed FETCH answer fails the whole command, while other untagged answers are
    // skipped.
    if (!answer) return fail(answer.error());
    if (*answer) on_answer(std::move(**answer));
    return {};
  });
}

// The result is discarded, because nothing further depends on the server's reply to LOGOUT.
void ImapClient::logout() {
  (void)run("LOGOUT", [](const ImapResponse&) -> Result<void, ImapFailure> { return {}; });
}

}  // namespace lomarin::mail
