// The header reader against a real IMAP server: Dovecot on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include "dovecot_server.hpp"
#include "mail/imap_reader.hpp"
#include "mail/mail_errors.hpp"
#include "support/scoped_env.hpp"

namespace lomarin::mail {
namespace {

using testing::DovecotServer;
using testing::DovecotUser;

// Contains a blank, double quotes and a backslash, so the Dovecot sign-in succeeds only if the
// reader passes the password through intact.
const std::string kAlicePassword = "pass word \"quoted\" back\\slash";

class DovecotTest : public ::testing::Test {
 protected:
  // One server serves the whole suite and starts before any fixture object exists, so the trust
  // member can read its authority. broken's INBOX path cannot exist, so signing in works but
  // opening the inbox fails. empty never receives mail. renumbered is touched only by its own
  // test.
  static void SetUpTestSuite() {
    server = new DovecotServer({
        {"alice@example.org", kAlicePassword, ""},
        {"token@example.org", "bearer-token-123", ""},
        {"broken@example.org", "pw", "userdb_mail=maildir:~/Maildir:INBOX=/dev/null/inbox"},
        {"empty@example.org", "pw", ""},
        {"renumbered@example.org", "pw", ""},
    });
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // Skips rather than fails when the server did not come up, for example when dovecot is
    // missing.
    if (!server->error().empty()) GTEST_SKIP() << server->error();
  }

  ImapOptions options() const {
    ImapOptions o;
    o.session_limit = std::chrono::seconds(60);
    return o;
  }
  Result<FetchResult> fetch(const std::string& user, const ImapAuth& auth, std::optional<std::uint32_t> validity,
                            std::optional<std::uint32_t> last, const std::string& host = "127.0.0.1") {
    return fetch_new_headers(host, server->port(), user, auth, validity, last, options());
  }

  // Stays null outside the suite, in which case the trust member sets nothing.
  static DovecotServer* server;
  // The test build trusts the run's own authority through OpenSSL's standard variable.
  testing::ScopedEnv trust{"SSL_CERT_FILE", server ? std::optional<std::string>(server->ca_cert().string()) : std::nullopt};
};

DovecotServer* DovecotTest::server = nullptr;

// Builds a minimal CRLF header block. The Message-ID takes the first eight characters of the
// subject, and extra headers go before it.
std::string message(const std::string& from, const std::string& subject, const std::string& extra = "") {
  return "From: " + from + "\r\nTo: alice@example.org\r\nSubject: " + subject +
         "\r\nDate: Tue, 01 Jul 2025 10:00:00 +0200\r\n" + extra + "Message-ID: <" + subject.substr(0, 8) +
         "@x>\r\n\r\nThe body is never read.\r\n";
}

TEST_F(DovecotTest, AWholeSessionReadsExactlyTheSeededHeadersAndMarksNothingRead) {
  server->add_message("alice@example.org", message("Radwerk <hello@radwerk.de>",
                                                    "=?UTF-8?B?V2lsbGtvbW1lbg==?= =?UTF-8?B?IGJlaSBSYWR3ZXJrIQ==?="));
  server->add_message("alice@example.org",
                      message("news@shop.example", "Deals", "List-Unsubscribe: <mailto:u@shop.example>\r\n"));
  server->add_message("alice@example.org", message("Team: a@team.example;", "Group"));
  // A first read of a fresh mailbox: UIDs start at 1, so three seeded messages end at last UID 3.
  auto r = fetch("alice@example.org", ImapAuth::password(kAlicePassword), std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->messages.size(), 3u);
  EXPECT_EQ(r->fetched, 3u);
  EXPECT_EQ(r->last_uid, 3u);
  ASSERT_TRUE(r->uid_validity.has_value());
  std::vector<std::string> summary;
  for (const auto& m : r->messages) {
    summary.push_back(m.sender + "|" + m.subject + "|" + std::to_string(m.date) + "|" +
                      (m.has_list_unsubscribe ? "u" : "-"));
  }
  // Sorting makes the check independent of the order in which the reader returns messages.
  std::sort(summary.begin(), summary.end());
  EXPECT_EQ(summary, (std::vector<std::string>{"a@team.example|Group|1751356800|-",
                                               "hello@radwerk.de|Willkommen bei Radwerk!|1751356800|-",
                                               "news@shop.example|Deals|1751356800|u"}));
  const std::string flags = server->doveadm("fetch -u alice@example.org flags mailbox INBOX");
  // No \Seen flag in doveadm's output shows the header read left every message unread.
  EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << flags;

  // The next check resumes after the last UID and reads only what is new.
  server->add_message("alice@example.org", message("later@new.example", "Later"));
  // Passing the previous validity and last UID makes the reader resume, so only the message with
  // UID 4 comes back.
  auto next = fetch("alice@example.org", ImapAuth::password(kAlicePassword), r->uid_validity, r->last_uid);
  ASSERT_TRUE(next) << next.error();
  ASSERT_EQ(next->messages.size(), 1u);
  EXPECT_EQ(next->messages[0].sender, "later@new.example");
  EXPECT_EQ(next->last_uid, 4u);
  EXPECT_EQ(server->doveadm("fetch -u alice@example.org flags mailbox INBOX").find("\\Seen"), std::string::npos);
}

TEST_F(DovecotTest, SignInOutcomes) {
  struct Case {
    const char* name;
    std::string user;
    ImapAuth::Kind kind;
    std::string secret;
    std::optional<std::string> code;
  } cases[] = {
      {"password with blank, quote and backslash", "alice@example.org", ImapAuth::Kind::Password, kAlicePassword,
       std::nullopt},
      {"wrong password", "alice@example.org", ImapAuth::Kind::Password, "wrong", kMailSignInFailed},
      {"XOAUTH2 token", "token@example.org", ImapAuth::Kind::XOAuth2, "bearer-token-123", std::nullopt},
      {"wrong token", "token@example.org", ImapAuth::Kind::XOAuth2, "bearer-token-999", kMailSignInFailed},
      {"inbox that cannot be opened", "broken@example.org", ImapAuth::Kind::Password, "pw", kMailInboxUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImapAuth auth{c.kind, SecretText::copy_of(c.secret)};
    // Goes as far as opening the inbox, which is why the broken user fails here with
    // kMailInboxUnavailable rather than succeeding.
    auto r = test_sign_in("127.0.0.1", server->port(), c.user, auth, options());
    // Failing cases must fail with exactly the listed code; all others must succeed.
    if (c.code) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, *c.code);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
  // A full fetch for the broken user must report the same code as the sign-in check.
  auto f = fetch("broken@example.org", ImapAuth::password("pw"), std::nullopt, std::nullopt);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().code, kMailInboxUnavailable);
}

TEST_F(DovecotTest, AnEmptyInboxGivesNoMessagesAndNoLastUid) {
  auto r = fetch("empty@example.org", ImapAuth::password("pw"), std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->messages.empty());
  EXPECT_EQ(r->fetched, 0u);
  // An empty inbox still reports its UID validity, so the next check has something to compare
  // against.
  EXPECT_EQ(r->last_uid, std::nullopt);
  EXPECT_TRUE(r->uid_validity.has_value());
}

TEST_F(DovecotTest, ARenumberedMailboxIsReadAgainFromTheStart) {
  server->add_message("renumbered@example.org", message("a@one.example", "One"));
  server->add_message("renumbered@example.org", message("b@two.example", "Two"));
  auto first = fetch("renumbered@example.org", ImapAuth::password("pw"), std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->messages.size(), 2u);
  // For example, validity V becomes V+1000. uint32 arithmetic wraps, so the value differs from V
  // even near the top of the range.
  const std::uint32_t changed = *first->uid_validity + 1000;
  server->doveadm("mailbox update -u renumbered@example.org --uid-validity " + std::to_string(changed) + " INBOX");
  // The stale validity is passed together with the old last UID. The reader must discard the
  // resume point and read both messages again.
  auto again = fetch("renumbered@example.org", ImapAuth::password("pw"), first->uid_validity, first->last_uid);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->uid_validity, changed);
  EXPECT_EQ(again->messages.size(), 2u) << "no resume after the UIDs were renumbered";
}

// Certificate errors must map to kMailServerUnreachable, never to kMailSignInFailed, so a bad
// certificate is not mistaken for a bad password.
TEST_F(DovecotTest, CertificateProblemsAreUnreachableNotSignInFailures) {
  // 127.0.0.2 presents a certificate for another name.
  auto wrong_name = test_sign_in("127.0.0.2", server->port(), "alice@example.org", ImapAuth::password(kAlicePassword),
                                 options());
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().code, kMailServerUnreachable);
  // "localhost" is on the certificate and resolves to loopback.
  EXPECT_TRUE(test_sign_in("localhost", server->port(), "alice@example.org", ImapAuth::password(kAlicePassword),
                           options()));
  // Without the run's authority the server is not trusted.
  testing::ScopedEnv untrusted("SSL_CERT_FILE", "/nonexistent/ca.pem");
  // The directory is pointed away as well as the file, so OpenSSL's default locations cannot
  // supply a trust anchor for this run's authority.
  testing::ScopedEnv no_dir("SSL_CERT_DIR", "/nonexistent");
  auto r = test_sign_in("127.0.0.1", server->port(), "alice@example.org", ImapAuth::password(kAlicePassword), options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kMailServerUnreachable);
}

TEST_F(DovecotTest, NothingListeningOrNoSuchHostIsUnreachable) {
  for (const auto& host : {std::string("127.0.0.1"), std::string("no-such-host.invalid")}) {
    SCOPED_TRACE(host);
    // Port 1 on loopback has no IMAP listener, and the reserved .invalid domain never resolves.
    // Both must be reported as unreachable.
    auto r = test_sign_in(host, 1, "a@b.example", ImapAuth::password("pw"), options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kMailServerUnreachable);
  }
}

}  // namespace
}  // namespace lomarin::mail
