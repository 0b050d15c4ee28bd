/*
 * Runs the two IMAP jobs built on ImapClient: a sign-in test and a fetch of new message headers.
 * Both go through connect_and_sign_in (transport, greeting, LOGIN or XOAUTH2) under one deadline
 * set at the start, then EXAMINE the INBOX. The fetch decides from the stored UIDVALIDITY and last
 * UID whether to resume with a UID range or search from two years back, keeps the highest UIDs
 * SEARCH returns, fetches their headers in ascending batches and returns the summaries with the
 * new resume point. Failures become AppError codes; after sign-in each failing path sends LOGOUT,
 * except the test's refused EXAMINE.
 */
#include "mail/imap_reader.hpp"

#include <ctime>
#include <set>

#include "mail/header_summary.hpp"
#include "mail/mail_errors.hpp"
#include "mail/tls_socket_transport.hpp"

namespace lomarin::mail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Set once per session: each later read and write waits no later than this point, so the fallback
// (kSignInTestLimit or kHeaderFetchLimit) bounds the whole session.
Clock::time_point session_deadline(const ImapOptions& options, std::chrono::milliseconds fallback) {
  return Clock::now() + options.session_limit.value_or(fallback);
}

AppError error(const char* code) { return AppError::make(code); }

}  // namespace

// tm_year counts from 1900 and tm_mon from 0, hence the offsets; localtime_r fills the caller's tm
// instead of shared static storage.
LocalDate local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return LocalDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

bool should_resume(std::optional<std::uint32_t> stored_uid_validity, std::optional<std::uint32_t> stored_last_uid,
                   std::optional<std::uint32_t> server_uid_validity) {
  // Examples: stored 7 with server 7 resumes, 7 with 8 does not, both absent resumes, absent with
  // 7 does not.
  if (!stored_last_uid) return false;
  if (stored_uid_validity && server_uid_validity) return *stored_uid_validity == *server_uid_validity;
  return !stored_uid_validity && !server_uid_validity;
}

LocalDate two_years_before(LocalDate today) {
  LocalDate d{today.year - 2, today.month, today.day};
  // The year two before a leap year is never a leap year, so 29 February has no match and moves
  // back a day.
  if (d.month == 2 && d.day == 29) d.day = 28;
  return d;
}

std::string search_key(bool resume, std::optional<std::uint32_t> stored_last_uid, LocalDate today) {
  if (resume && stored_last_uid) {
    // Saturates at UINT32_MAX instead of wrapping to 0. Example: last UID 41 gives "UID 42:*". In
    // IMAP "42:*" still matches the highest UID when it is below 42, which is why uid_search also
    // gets the stored UID as floor.
    const std::uint32_t next = *stored_last_uid == UINT32_MAX ? UINT32_MAX : *stored_last_uid + 1;
    return "UID " + std::to_string(next) + ":*";
  }
  const LocalDate d = two_years_before(today);
  // Guards the month table index; a month outside 1-12 is taken as January. Example: 29 Feb 2024
  // gives "SINCE 28-Feb-2022".
  const int month = d.month >= 1 && d.month <= 12 ? d.month : 1;
  return "SINCE " + std::to_string(d.day) + "-" + kMonths[month - 1] + "-" + std::to_string(d.year);
}

std::vector<std::vector<std::uint32_t>> split_batches(const std::vector<std::uint32_t>& uids, std::size_t size) {
  std::vector<std::vector<std::uint32_t>> out;
  // Example: 450 UIDs in batches of 200 give 200, 200 and 50, in input order.
  for (std::size_t i = 0; i < uids.size(); i += size) {
    out.emplace_back(uids.begin() + static_cast<std::ptrdiff_t>(i),
                     uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), i + size)));
  }
  return out;
}

Result<std::unique_ptr<ImapSession>> connect_and_sign_in(const std::string& host, std::uint16_t port,
                                                         const std::string& user, const ImapAuth& auth,
                                                         const ImapOptions& options, Clock::time_point deadline) {
  // 1-5. Connection and TLS.
  auto transport = options.connector ? options.connector(host, port, deadline) : connect_tls(host, port, deadline);
  if (!transport) return fail(std::move(transport).error());
  // The session owns the transport and its client works over it with the same deadline; a greeting
  // that is not OK or PREAUTH, BYE included, is then reported as an unreachable server.
  auto session = std::make_unique<ImapSession>(std::move(*transport), options.limits, deadline);
  // 6. The greeting.
  if (!session->client().read_greeting()) return fail(error(kMailServerUnreachable));
  // 7-8. Sign in. A broken connection is the server's fault; anything else is a
  // refused sign-in.
  auto signed_in = auth.kind == ImapAuth::Kind::Password
                       ? session->client().login(user, auth.secret.view())
                       : session->client().authenticate_xoauth2(user, auth.secret.view());
  // Example: a tagged NO gives kMailSignInFailed, a time-out kMailServerUnreachable.
  if (!signed_in) {
    const bool broken = signed_in.error() == ImapFailure::Io || signed_in.error() == ImapFailure::Closed;
    return fail(error(broken ? kMailServerUnreachable : kMailSignInFailed));
  }
  return session;
}

Result<std::optional<std::uint32_t>, ImapFailure> examine_inbox(ImapSession& session) {
  return session.client().examine_inbox();
}

Result<void> test_sign_in(const std::string& host, std::uint16_t port, const std::string& user, const ImapAuth& auth,
                          const ImapOptions& options) {
  // Connection, sign-in and EXAMINE together share one limit, 120 s unless options set another.
  const auto deadline = session_deadline(options, kSignInTestLimit);
  auto session = connect_and_sign_in(host, port, user, auth, options, deadline);
  if (!session) return fail(std::move(session).error());
  // A refused EXAMINE closes the connection without LOGOUT.
  if (!examine_inbox(**session)) return fail(error(kMailInboxUnavailable));
  (*session)->client().logout();
  return {};
}

Result<FetchResult> fetch_new_headers(const std::string& host, std::uint16_t port, const std::string& user,
                                      const ImapAuth& auth, std::optional<std::uint32_t> stored_uid_validity,
                                      std::optional<std::uint32_t> stored_last_uid, const ImapOptions& options) {
  // One limit, 900 s unless options set another, covers sign-in, search and every batch.
  const auto deadline = session_deadline(options, kHeaderFetchLimit);
  // 1.
  auto opened = connect_and_sign_in(host, port, user, auth, options, deadline);
  if (!opened) return fail(std::move(opened).error());
  ImapSession& session = **opened;
  ImapClient& client = session.client();
  // 2. Both taken once, here.
  const LocalDate today = options.today ? options.today() : local_today();
  // The same Unix time goes to every summarize_header call, so all summaries of one fetch share
  // one "now".
  const std::int64_t started = options.now_unix ? options.now_unix() : static_cast<std::int64_t>(std::time(nullptr));
  // Each failure after sign-in sends LOGOUT first; logout ignores its own outcome.
  auto give_up = [&](const char* code) {
    client.logout();
    return fail(error(code));
  };
  // 3.
  auto examined = examine_inbox(session);
  if (!examined) return give_up(kMailInboxUnavailable);
  // A server may report no UIDVALIDITY; none is then returned and compared as such on the next
  // check.
  const std::optional<std::uint32_t> validity = *examined;
  // 4-6. The set of UIDs, the highest kept.
  const bool resume = should_resume(stored_uid_validity, stored_last_uid, validity);
  // Resuming passes the stored last UID as floor, dropping UIDs at or below it; a fresh start has
  // none. Either way only the kMaxMessagesPerCheck highest UIDs remain, ascending.
  auto uids = client.uid_search(search_key(resume, stored_last_uid, today), kMaxMessagesPerCheck,
                                resume ? stored_last_uid : std::nullopt);
  if (!uids) return give_up(kMailServerUnreachable);

  // 7-8. Batches, lowest first.
  FetchResult result;
  // Starts at the stored UID when resuming, so a fetch that answers nothing keeps the old point;
  // otherwise it stays none until an asked UID is answered.
  std::optional<std::uint32_t> highest = resume ? stored_last_uid : std::nullopt;
  // Batches follow the ascending UID order, so the lowest UIDs are fetched first.
  for (const auto& batch : split_batches(*uids, kUidsPerFetch)) {
    const std::set<std::uint32_t> asked(batch.begin(), batch.end());
    // Caps the headers summarised per batch at the batch size, however many answers the server
    // sends.
    std::size_t headers_taken = 0;
    auto fetched = client.uid_fetch_headers(batch, [&](FetchAnswer&& answer) {
      // Counts every FETCH answer, including those dropped below.
      ++result.fetched;
      // An answer for a UID that was not asked for never moves the resume point
      // and is not read: a broken server cannot make us skip messages or fill
      // memory with answers nobody asked for.
      if (answer.uid && !asked.count(*answer.uid)) return;
      // An answer without a UID cannot move the resume point, but its header is still summarised.
      if (answer.uid && (!highest || *answer.uid > *highest)) highest = answer.uid;
      if (!answer.header || headers_taken >= batch.size()) return;
      ++headers_taken;
      // Headers that summarize_header gives nothing for add no message.
      if (auto message = summarize_header(*answer.header, started)) result.messages.push_back(std::move(*message));
    });
    // A failed batch discards the whole result, earlier batches included, so no resume point is
    // returned for them.
    if (!fetched) return give_up(kMailServerUnreachable);
  }
  // 9-11.
  client.logout();
  result.uid_validity = validity;
  result.last_uid = highest;
  return result;
}

}  // namespace lomarin::mail
