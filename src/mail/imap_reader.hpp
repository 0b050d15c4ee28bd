// The IMAP header reader: the only code that talks to a user's mail server. It
// signs in, opens the INBOX read-only (EXAMINE, so nothing is marked as read) and
// either only proves that this works or reads the header blocks of the messages
// that arrived since the last check. Every call blocks; run it on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/secret_text.hpp"
#include "mail/fetched_message.hpp"
#include "mail/imap_client.hpp"
#include "mail/imap_transport.hpp"

namespace lomarin::mail {

// The credential: a password (LOGIN) or an OAuth access token (XOAUTH2).
struct ImapAuth {
  enum class Kind { Password, XOAuth2 };
  Kind kind = Kind::Password;
  SecretText secret;

  // The one copy of the credential is made straight into the wiped holder: a string
  // taken by value would leave a short secret's bytes behind in the moved-from string.
  static ImapAuth password(std::string_view value) {
    return ImapAuth{Kind::Password, SecretText(std::string(value))};
  }
  static ImapAuth xoauth2(std::string_view token) { return ImapAuth{Kind::XOAuth2, SecretText(std::string(token))}; }
};

inline constexpr std::size_t kMaxMessagesPerCheck = 5000;
inline constexpr std::size_t kUidsPerFetch = 200;
inline constexpr std::chrono::seconds kSignInTestLimit{120};
inline constexpr std::chrono::seconds kHeaderFetchLimit{900};

struct LocalDate {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  bool operator==(const LocalDate&) const = default;
};

// Opens the byte stream to the server; the program's default is TLS over TCP.
using ImapConnector = std::function<Result<std::unique_ptr<ImapTransport>>(
    const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline)>;

struct ImapOptions {
  // The whole session ends by this time even when the server keeps it busy;
  // none: the caller's own limit (120 s for the sign-in test, 900 s for a fetch).
  std::optional<std::chrono::milliseconds> session_limit;
  ImapLimits limits;
  ImapConnector connector;                 // none: connect_tls
  std::function<LocalDate()> today;        // none: the local calendar date
  std::function<std::int64_t()> now_unix;  // none: the system clock
};

// A signed-in session: the connection and the protocol engine over it.
class ImapSession {
 public:
  ImapSession(std::unique_ptr<ImapTransport> transport, const ImapLimits& limits,
              std::chrono::steady_clock::time_point deadline)
      : transport_(std::move(transport)), client_(*transport_, limits, deadline) {}
  ImapClient& client() { return client_; }

 private:
  std::unique_ptr<ImapTransport> transport_;
  ImapClient client_;
};

Result<std::unique_ptr<ImapSession>> connect_and_sign_in(const std::string& host, std::uint16_t port,
                                                         const std::string& user, const ImapAuth& auth,
                                                         const ImapOptions& options,
                                                         std::chrono::steady_clock::time_point deadline);

Result<std::optional<std::uint32_t>, ImapFailure> examine_inbox(ImapSession& session);

Result<void> test_sign_in(const std::string& host, std::uint16_t port, const std::string& user, const ImapAuth& auth,
                          const ImapOptions& options = {});

Result<FetchResult> fetch_new_headers(const std::string& host, std::uint16_t port, const std::string& user,
                                      const ImapAuth& auth, std::optional<std::uint32_t> stored_uid_validity,
                                      std::optional<std::uint32_t> stored_last_uid, const ImapOptions& options = {});

// ---- The fetch's decisions, on their own for tests ---------------------------------

// Resume after the stored last UID when it is present and the UIDVALIDITY values
// are equal or both absent.
bool should_resume(std::optional<std::uint32_t> stored_uid_validity, std::optional<std::uint32_t> stored_last_uid,
                   std::optional<std::uint32_t> server_uid_validity);
// The same day and month two years earlier; 29 February becomes 28 February.
LocalDate two_years_before(LocalDate today);
// "UID n:*" after the stored last UID, or "SINCE d-Mon-yyyy" two years back.
std::string search_key(bool resume, std::optional<std::uint32_t> stored_last_uid, LocalDate today);
// Consecutive batches of at most `size` UIDs, in order.
std::vector<std::vector<std::uint32_t>> split_batches(const std::vector<std::uint32_t>& uids, std::size_t size);
LocalDate local_today();

}  // namespace lomarin::mail
