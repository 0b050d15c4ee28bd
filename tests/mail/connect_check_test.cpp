// Connecting and checking mailboxes end to end: a real IMAP server (Dovecot on
// loopback), the vendor's mailbox routes on a loopback test server, the real
// secure store over the in-memory backend, and the fake OAuth provider.
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "core/secret_store.hpp"
#include "dovecot_server.hpp"
#include "fake_oauth_provider.hpp"
#include "fake_vendor.hpp"
#include "mail/mail_check.hpp"
#include "mail/mail_connect.hpp"
#include "mail/mail_records.hpp"
#include "mail/oauth_tokens.hpp"
#include "mail/check_loop.hpp"
#include "mail/tls_socket_transport.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace lomarin::mail {
namespace {

using namespace std::chrono_literals;
using testing::DovecotServer;
using testing::FakeVendor;

// Builds a minimal CRLF message for the IMAP server. The Message-ID is a hash of sender, subject
// and date, so two calls with the same three values give the same Message-ID. Messages built with
// list_unsubscribe set are the ones that come out below as newsletter findings.
std::string mail_message(const std::string& from, const std::string& subject, const std::string& date,
                         bool list_unsubscribe = false) {
  std::string m = "From: " + from + "\r\nTo: someone@example.net\r\nSubject: " + subject + "\r\nDate: " + date + "\r\n";
  if (list_unsubscribe) m += "List-Unsubscribe: <mailto:leave@list.example>\r\n";
  return m + "Message-ID: <" + std::to_string(std::hash<std::string>{}(from + subject + date)) +
         "@test>\r\n\r\nHello.\r\n";
}

constexpr const char* kAlice = "alice@example.net";
// The space and the double quotes mean the first test's sign-in passes only if this password
// reaches the server intact. "app pass" is also the text that the leak checks look for in
// mail.json and in every log line.
constexpr const char* kAlicePassword = "app pass \"1\"";
constexpr const char* kOAuthUser = "real.user@gmail.com";
// Each kSecret value is a distinct string, so the leak test can search the logs and data files for
// it verbatim.
constexpr const char* kSecretUser = "secret.user@example.net";
constexpr const char* kSecretPassword = "App-Pass-that-must-stay-secret-1";
constexpr const char* kSecretOAuthUser = "secret.oauth@gmail.com";
constexpr const char* kSecretAccess = "ACCESS-token-that-must-stay-secret";
constexpr const char* kSecretRefresh1 = "REFRESH-one-that-must-stay-secret";
constexpr const char* kSecretRefresh2 = "REFRESH-two-that-must-stay-secret";

// Wraps a name and JSON arguments in an Invocation and runs them through the command layer. Every
// name other than "mail_connect" goes to the scan command.
Reply run_command(const std::string& name, Json args, MailContext& context) {
  Invocation inv;
  inv.name = name;
  inv.args = std::move(args);
  CommandCall call(inv);
  return name == "mail_connect" ? cmd_mail_connect(call, context) : cmd_mail_scan(call, context);
}

// Reads a whole file as one string, for the leak checks that search the data folder.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture that pairs a real IMAP server on loopback with the fake vendor service, its data folder
// and secret store, and a small runtime whose blocking pool the mail code is given.
class MailFlow : public ::testing::Test {
 protected:
  // dovecot is declared before trust, and members are built in declaration order, so ca_cert()
  // already exists when SSL_CERT_FILE is pointed at it. TLS connections to the loopback server can
  // then verify against that CA.
  MailFlow() : trust("SSL_CERT_FILE", dovecot.ca_cert().string()) {
    // deps is filled in the body, where runtime is already built, because it keeps a pointer into
    // runtime's blocking pool.
    deps.blocking = &runtime.blocking();
    deps.callback_wait = 20s;
  }
  void SetUp() override {
    // If the server failed to start, the test is skipped instead of failing every assertion.
    if (!dovecot.error().empty()) GTEST_SKIP() << dovecot.error();
  }
  // Clears any OAuth setup that a test installed, so it cannot carry into the next test.
  ~MailFlow() override { replace_oauth_setup_for_tests(nullptr); }

  std::shared_ptr<MailService> open_service() { return MailService::open(mail_path(), vendor.env.client); }
  std::filesystem::path mail_path() const { return vendor.env.dir.path() / "data" / "mail.json"; }

  ConnectInput imap_input(std::string address, std::optional<std::string> password) {
    ConnectInput in;
    in.provider = "imap";
    in.address = std::move(address);
    in.method = "app_password";
    if (password) in.password.emplace(std::move(*password));
    in.host = " 127.0.0.1 ";
    in.port = static_cast<std::uint16_t>(dovecot.port());
    return in;
  }

  // Returns the value only when the read succeeded and a value is present. A failed read and a
  // missing secret both come back as nullopt, so tests can only tell stored from not stored.
  std::optional<std::string> stored_secret(const std::string& id) {
    auto v = vendor.env.secrets->read_chunked(mailbox_secret_name(id));
    return v && v->has_value() ? **v : std::optional<std::string>{};
  }

  // Each entry holds an address and what the server takes as its password. For the OAuth accounts
  // that second value is the access token the sign-in presents, so kSecretAccess doubles as
  // kSecretOAuthUser's server password.
  DovecotServer dovecot{{{kAlice, kAlicePassword, ""},
                         {kOAuthUser, "access-1", ""},
                         {kSecretUser, kSecretPassword, ""},
                         {kSecretOAuthUser, kSecretAccess, ""}}};
  testing::ScopedEnv trust;
  FakeVendor vendor;
  Runtime runtime{2, 4};
  MailDeps deps;
};

// The happy path in order: connect, a first full check, an empty check, an incremental check, a
// UIDVALIDITY change, then a leak scan.
TEST_F(MailFlow, ConnectWithAnAppPasswordThenCheckAndResume) {
  testing::LogCapture logs;
  // Five messages are expected to yield four findings. The two example.com senders give two kinds
  // under one domain, the list message gives a newsletter finding, and the gmail.com sender gives
  // none.
  dovecot.add_message(kAlice, mail_message("Shop <hello@shop.example.com>", "Welcome to Shop!", "Tue, 1 Jul 2025 10:00:00 +0200"));
  dovecot.add_message(kAlice, mail_message("News <news@letters.example.org>", "This week", "Wed, 2 Jul 2025 10:00:00 +0000", true));
  dovecot.add_message(kAlice, mail_message("Bank <alerts@bank.example.com>", "New sign-in to your account",
                                       "Thu, 3 Jul 2025 10:00:00 +0000"));
  dovecot.add_message(kAlice, mail_message("Friend <pal@gmail.com>", "Welcome to my party", "Thu, 3 Jul 2025 11:00:00 +0000"));
  dovecot.add_message(kAlice, mail_message("Broker <opt@spokeo.com>", "Your listing", "Fri, 4 Jul 2025 10:00:00 +0000"));

  auto service = open_service();
  auto connected = connect_mailbox(*service, imap_input("  Alice@Example.NET ", kAlicePassword), deps);
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ((*connected)["note"], "kept as sent");  // the service's record as it arrived
  const std::string id = (*connected)["id"];
  ASSERT_EQ(vendor.registrations().size(), 1u);
  EXPECT_EQ(vendor.registrations()[0].dump(),
            R"({"address":"alice@example.net","authMethod":"app_password","deviceId":null,"provider":"imap"})");
  EXPECT_EQ(stored_secret(id), kAlicePassword);
  const auto records = load_mailboxes(mail_path());
  ASSERT_EQ(records.size(), 1u);
  // "u-1" is the fake vendor's signed-in account, written into the record as its owner.
  EXPECT_EQ(records[0].owner, "u-1");
  EXPECT_EQ(records[0].address, kAlice);
  EXPECT_EQ(records[0].host, "127.0.0.1");
  EXPECT_EQ(records[0].port, dovecot.port());
  // A fresh connection has never been checked, so it has no scan time yet.
  EXPECT_FALSE(records[0].last_scan_at);
  ASSERT_EQ(logs.events_named("mail.connected").size(), 1u);
  EXPECT_EQ(logs.events_named("mail.connected")[0]["fields"].dump(),
            R"({"event":"mail.connected","provider":"imap","method":"app_password"})");

  auto summary = check_mailbox(*service, id, deps);
  ASSERT_TRUE(summary) << summary.error();
  // 5 messages read, 4 findings and 1 alert. Only the sign-in message is a security alert; the
  // others are account, newsletter and broker findings.
  EXPECT_EQ(scan_summary_json(*summary).dump(), R"({"messages":5,"findings":4,"alerts":1})");
  auto uploads = vendor.uploads(id);
  ASSERT_EQ(uploads.size(), 1u);
  const Json& findings = uploads[0]["findings"];
  ASSERT_EQ(findings.size(), 4u);
  // findings[1] is the sign-in alert. The sender's subdomain bank.example.com is reported as
  // example.com, and the +0000 date gives the same hour in UTC.
  EXPECT_EQ(findings[1].dump(),
            R"({"category":"new_sign_in","count":1,"domain":"example.com","firstSeenAt":"2025-07-03T10:00:00Z",)"
            R"("kind":"security_alert","lastSeenAt":"2025-07-03T10:00:00Z"})");
  const std::string scanned = uploads[0]["scannedAt"];
  // scannedAt is a 20-character UTC stamp with whole seconds and a trailing Z, in the form
  // YYYY-MM-DDThh:mm:ssZ.
  EXPECT_EQ(scanned.size(), 20u);
  EXPECT_EQ(scanned.back(), 'Z');
  std::vector<std::string> kinds;
  for (const auto& f : findings) kinds.push_back(f["domain"].get<std::string>() + "/" + f["kind"].get<std::string>());
  // Findings come sorted by domain, then by kind. This differs from message order: the example.org
  // newsletter arrived before the example.com alert.
  EXPECT_EQ(kinds, (std::vector<std::string>{"example.com/account", "example.com/security_alert",
                                             "example.org/newsletter", "spokeo.com/broker"}))
      << findings.dump();

  auto after = service->find_mailbox(id);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->uid_validity);
  // 5 is the highest UID read, and the next check resumes after it.
  EXPECT_EQ(after->last_uid, 5u);
  ASSERT_TRUE(after->last_scan_at);
  EXPECT_EQ(after->last_scan_at->size(), 25u);  // ...+00:00
  EXPECT_FALSE(after->last_error);
  // The record on disk equals the one in memory, so the check state is saved before check_mailbox
  // returns.
  EXPECT_EQ(load_mailboxes(mail_path())[0], *after);
  ASSERT_EQ(logs.events_named("mail.checked").size(), 1u);

  // Nothing new: one upload with no findings, and the resume point stays.
  auto again = check_mailbox(*service, id, deps);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(scan_summary_json(*again).dump(), R"({"messages":0,"findings":0,"alerts":0})");
  ASSERT_EQ(vendor.uploads(id).size(), 2u);
  EXPECT_EQ(vendor.uploads(id)[1]["findings"], Json::array());
  EXPECT_EQ(service->find_mailbox(id)->last_uid, 5u);

  // One new message: only it is read.
  dovecot.add_message(kAlice, mail_message("Shop <hello@shop.example.com>", "Reset your password", "Sat, 5 Jul 2025 10:00:00 +0000"));
  auto third = check_mailbox(*service, id, deps);
  ASSERT_TRUE(third) << third.error();
  // Only UID 6 is fetched, so the count is 1, and the resume point moves from 5 to 6.
  EXPECT_EQ(third->messages, 1u);
  EXPECT_EQ(service->find_mailbox(id)->last_uid, 6u);

  // The server renumbers its UIDs: everything is read again.
  const auto old_validity = service->find_mailbox(id)->uid_validity;
  // The server's admin command raises UIDVALIDITY by 7. The saved last_uid of 6 then no longer
  // applies, so all six messages are read again.
  dovecot.doveadm("mailbox update -u " + std::string(kAlice) + " --uid-validity " +
                  std::to_string(*old_validity + 7) + " INBOX");
  auto renumbered = check_mailbox(*service, id, deps);
  ASSERT_TRUE(renumbered) << renumbered.error();
  EXPECT_EQ(renumbered->messages, 6u);
  EXPECT_NE(service->find_mailbox(id)->uid_validity, old_validity);

  // The password is in the credential store and nowhere else.
  EXPECT_EQ(read_file(mail_path()).find("app pass"), std::string::npos);
  // The log lines are searched as well as mail.json.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("app pass"), std::string::npos) << line;
}

// Every case must fail before anything is registered or written. All cases share one service, so a
// leftover from any case would show in the checks after the loop.
TEST_F(MailFlow, ConnectFailuresLeaveNothingBehind) {
  auto service = open_service();
  struct Case {
    std::string name;
    ConnectInput input;
    std::string code;
  };
  std::vector<Case> cases;
  // This case gets as far as the IMAP server's sign-in, and the server's refusal becomes
  // MAIL_SIGN_IN_FAILED.
  cases.push_back({"wrong password", imap_input(kAlice, "wrong"), "MAIL_SIGN_IN_FAILED"});
  // An empty password and an absent one are both treated as invalid input.
  cases.push_back({"empty password", imap_input(kAlice, ""), "VALIDATION_FAILED"});
  cases.push_back({"no password", imap_input(kAlice, std::nullopt), "VALIDATION_FAILED"});
  auto no_dot = imap_input(kAlice, kAlicePassword);
  // A host needs a dot and no underscore, so "LOCALHOST" and "mail_1.example.com" are both
  // refused.
  no_dot.host = "LOCALHOST";
  cases.push_back({"host without a dot", std::move(no_dot), "VALIDATION_FAILED"});
  auto underscore = imap_input(kAlice, kAlicePassword);
  underscore.host = "mail_1.example.com";
  cases.push_back({"host with an underscore", std::move(underscore), "VALIDATION_FAILED"});
  auto unknown = imap_input(kAlice, kAlicePassword);
  // Preset names are case-sensitive: "Gmail" is refused, while "gmail" is accepted later in this
  // list.
  unknown.provider = "Gmail";
  cases.push_back({"preset in other case", std::move(unknown), "VALIDATION_FAILED"});
  auto google_gmx = imap_input(kAlice, kAlicePassword);
  google_gmx.provider = "gmx";
  // Each preset allows only certain methods: google is refused for gmx, and app_password is
  // refused for outlook.
  google_gmx.method = "google";
  cases.push_back({"google with gmx", std::move(google_gmx), "VALIDATION_FAILED"});
  auto app_outlook = imap_input(kAlice, kAlicePassword);
  app_outlook.provider = "outlook";
  cases.push_back({"app password with outlook", std::move(app_outlook), "VALIDATION_FAILED"});
  auto no_config = imap_input(kAlice, kAlicePassword);
  no_config.provider = "gmail";
  no_config.method = "google";
  // gmail with google is valid input but needs an OAuth setup. The default-constructed setup
  // installed below counts as not configured.
  cases.push_back({"google without configuration", std::move(no_config), "OAUTH_NOT_CONFIGURED"});
  auto closed_port = imap_input(kAlice, kAlicePassword);
  // Nothing listens on port 1, so this connect fails at the network step.
  closed_port.port = 1;
  cases.push_back({"nothing listens", std::move(closed_port), "MAIL_SERVER_UNREACHABLE"});

  // Installed before the loop, so the gmail case sees a setup that exists but is empty.
  replace_oauth_setup_for_tests(std::make_shared<OAuthSetup>());
  for (const auto& c : cases) {
    auto r = connect_mailbox(*service, c.input, deps);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
  }
  EXPECT_TRUE(vendor.registrations().empty());
  EXPECT_TRUE(service->list_mailboxes().empty());
  // mail.json is never created, not just left empty.
  EXPECT_FALSE(std::filesystem::exists(mail_path()));

  // Not signed in: the account's error comes before the preset is looked at.
  vendor.signed_in = false;
  auto bad_preset = imap_input(kAlice, kAlicePassword);
  bad_preset.provider = "nope";
  // A fresh service is opened. With signed_in false, even the unknown preset "nope" gets
  // UNAUTHENTICATED.
  auto r = connect_mailbox(*open_service(), bad_preset, deps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "UNAUTHENTICATED");
}

TEST_F(MailFlow, ConflictFindsTheRegisteredMailboxByExactAddress) {
  auto service = open_service();
  auto first = connect_mailbox(*service, imap_input(kAlice, kAlicePassword), deps);
  ASSERT_TRUE(first) << first.error();
  const std::string id = (*first)["id"];
  // The same mailbox again: the service answers CONFLICT and the listed record is used.
  ASSERT_TRUE(service->update_mailboxes([](std::vector<LocalMailbox>& list) { list[0].last_uid = 9; }));
  // This address differs from the registered one only in case and a leading space. After
  // normalising, it is the same address.
  auto second = connect_mailbox(*service, imap_input(" ALICE@example.net", kAlicePassword), deps);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["id"], id);
  ASSERT_EQ(service->list_mailboxes().size(), 1u);
  // Reconnecting reuses the same id and a single record, but drops last_uid.
  EXPECT_FALSE(service->list_mailboxes()[0].last_uid);  // the check state starts over

  // Listed only under another letter case: CONFLICT.
  vendor.server.on("GET", "/v1/connections", testing::ScriptedAnswer{200, R"({"browsers":[],"mailboxes":[{"id":"x","address":"Alice@example.net"}]})"});
  auto third = connect_mailbox(*service, imap_input(kAlice, kAlicePassword), deps);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().code, "CONFLICT");
}

TEST_F(MailFlow, BrowserSignInConnectsAndEachCheckRenewsTheToken) {
  testing::FakeOAuthProvider provider;
  provider.id_token = testing::make_id_token(R"({"email":"Real.User@Gmail.com"})");
  replace_oauth_setup_for_tests(provider.setup(false));
  testing::FetchingBrowser browser;
  // The sign-in URL goes to the test browser instead of a real one.
  deps.open_url = browser.opener();
  // The provider's IMAP server is this Dovecot, whatever host the preset names.
  const std::uint16_t port = static_cast<std::uint16_t>(dovecot.port());
  // Every IMAP connection goes to the loopback server, whatever host and port it asks for, and
  // keeps the caller's deadline.
  deps.imap.connector = [port](const std::string&, std::uint16_t, std::chrono::steady_clock::time_point deadline) {
    return connect_tls("127.0.0.1", port, deadline);
  };
  dovecot.add_message(kOAuthUser, mail_message("Shop <hi@shop.example.com>", "Welcome to Shop", "Tue, 1 Jul 2025 10:00:00 +0000"));

  auto service = open_service();
  ConnectInput in;
  in.provider = "gmail";
  in.address = "typed@gmail.com";
  in.method = "google";
  auto connected = connect_mailbox(*service, in, deps);
  ASSERT_TRUE(connected) << connected.error();
  const std::string id = (*connected)["id"];
  EXPECT_EQ((*connected)["address"], kOAuthUser);
  // The stored secret holds the provider name and the refresh token only.
  EXPECT_EQ(stored_secret(id), R"({"provider":"google","refresh":"refresh-1"})");
  EXPECT_EQ(service->find_mailbox(id)->address, kOAuthUser);

  // The check renews the access token and stores the new refresh token first.
  provider.refresh_token = "refresh-2";
  auto summary = check_mailbox(*service, id, deps);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->messages, 1u);
  EXPECT_EQ(stored_secret(id), R"({"provider":"google","refresh":"refresh-2"})");
  const auto forms = provider.token_forms();
  // Two token requests have been made so far. The second one, sent by this check, carried
  // refresh-1, the token stored at connect.
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(testing::form_value(forms[1], "refresh_token"), "refresh-1");

  // A token endpoint that refuses: the check fails and says so in the record.
  provider.token_answer = testing::ScriptedAnswer{400, "{}"};
  auto refused = check_mailbox(*service, id, deps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "MAIL_SIGN_IN_FAILED");
  // A refused token renewal counts as a sign-in failure, and the record tells the user to
  // reconnect.
  EXPECT_EQ(service->find_mailbox(id)->last_error,
            "Lomarin couldn\u2019t sign in. The password may have changed or access was removed. Connect the mailbox again.");
}

TEST_F(MailFlow, CheckFailuresAndTheRecordsTheyLeave) {
  testing::LogCapture logs;
  auto service = open_service();
  auto connected = connect_mailbox(*service, imap_input(kAlice, kAlicePassword), deps);
  ASSERT_TRUE(connected) << connected.error();
  const std::string id = (*connected)["id"];
  ASSERT_TRUE(check_mailbox(*service, id, deps));
  // good keeps the state after one successful check, to compare against after each failure below.
  const auto good = *service->find_mailbox(id);

  // Unknown id, or a record of another account: NOT_FOUND, nothing changes.
  auto unknown = check_mailbox(*service, "nope", deps);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "NOT_FOUND");
  // Copies the record under id "other" with owner "u-2", an account other than the signed-in
  // "u-1". The copy stays in the list, but check_mailbox treats it as missing.
  ASSERT_TRUE(service->update_mailboxes([](std::vector<LocalMailbox>& l) { l.push_back(l[0]); l[1].id = "other"; l[1].owner = "u-2"; }));
  auto foreign = check_mailbox(*service, "other", deps);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().code, "NOT_FOUND");
  // The foreign record's last_error stays untouched.
  EXPECT_FALSE(service->find_mailbox("other")->last_error);

  // A wrong stored password.
  ASSERT_TRUE(vendor.env.secrets->write_chunked(mailbox_secret_name(id), "wrong"));
  auto wrong = check_mailbox(*service, id, deps);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "MAIL_SIGN_IN_FAILED");
  auto failed = *service->find_mailbox(id);
  // A failed sign-in keeps the resume point and the scan time, and only sets last_error.
  EXPECT_EQ(failed.last_uid, good.last_uid);
  EXPECT_EQ(failed.last_scan_at, good.last_scan_at);
  ASSERT_TRUE(failed.last_error);
  // Puts the right password back for the remaining steps.
  ASSERT_TRUE(vendor.env.secrets->write_chunked(mailbox_secret_name(id), kAlicePassword));

  // An upload refused by the service: lastError set, the resume point unchanged.
  dovecot.add_message(kAlice, mail_message("A <a@one.example.com>", "Welcome", "Tue, 1 Jul 2025 10:00:00 +0000"));
  // The hook answers every upload with 503 and a problem body whose code is SERVICE_UNAVAILABLE.
  vendor.upload_hook = [](const std::string&, const Json&) {
    return std::optional<testing::ScriptedAnswer>(testing::ScriptedAnswer{503, testing::problem("SERVICE_UNAVAILABLE")});
  };
  auto unavailable = check_mailbox(*service, id, deps);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(service->find_mailbox(id)->last_error, "The last check didn\u2019t finish. Lomarin tries again later.");
  // last_uid stays put, so the message added above is read again on the next check.
  EXPECT_EQ(service->find_mailbox(id)->last_uid, good.last_uid);
  // With a nullptr hook, the fake vendor answers uploads normally again.
  vendor.upload_hook = nullptr;

  // A success clears the error.
  ASSERT_TRUE(check_mailbox(*service, id, deps));
  EXPECT_FALSE(service->find_mailbox(id)->last_error);

  // The service no longer knows the mailbox: it goes from this PC as well.
  vendor.drop_mailbox(id);
  auto gone = check_mailbox(*service, id, deps);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "NOT_FOUND");
  // Both the local record and its stored secret are gone once the vendor no longer knows the
  // mailbox.
  EXPECT_FALSE(service->find_mailbox(id));
  EXPECT_FALSE(stored_secret(id));
  EXPECT_EQ(logs.events_named("mail.removed_elsewhere").size(), 1u);
  std::vector<std::string> codes;
  // There is one mail.check_failed event per failed check, in order: unknown id, foreign record,
  // wrong password, refused upload, dropped mailbox.
  for (const auto& e : logs.events_named("mail.check_failed")) codes.push_back(e["fields"]["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"NOT_FOUND", "NOT_FOUND", "MAIL_SIGN_IN_FAILED", "SERVICE_UNAVAILABLE",
                                             "NOT_FOUND"}));
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("app pass"), std::string::npos) << line;
}

TEST_F(MailFlow, ConcurrentChecksRunOneAfterAnother) {
  auto service = open_service();
  auto connected = connect_mailbox(*service, imap_input(kAlice, kAlicePassword), deps);
  ASSERT_TRUE(connected) << connected.error();
  const std::string id = (*connected)["id"];
  std::mutex m;
  int inside = 0, most = 0, uploads = 0;
  // The hook counts how many uploads are running at once. Its 150 ms sleep gives overlapping
  // checks time to meet inside it.
  vendor.upload_hook = [&](const std::string&, const Json&) -> std::optional<testing::ScriptedAnswer> {
    {
      std::lock_guard l(m);
      most = std::max(most, ++inside);
    }
    std::this_thread::sleep_for(150ms);
    std::lock_guard l(m);
    --inside;
    ++uploads;
    // Every answer says alerts 2, so each thread can confirm that its own check finished with an
    // upload answer.
    return testing::ScriptedAnswer{200, R"({"added":0,"updated":0,"alerts":2})"};
  };
  std::vector<std::thread> checks;
  std::atomic<int> ok{0};
  // Three threads check the same mailbox at once. Each check uploads even with no new messages, so
  // three uploads are expected.
  for (int i = 0; i < 3; ++i) {
    checks.emplace_back([&] {
      auto r = check_mailbox(*service, id, deps);
      if (r && r->alerts == 2) ++ok;
    });
  }
  for (auto& t : checks) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(uploads, 3);
  // most stays at 1 only if no two uploads were ever inside the hook together.
  EXPECT_EQ(most, 1);
}

TEST_F(MailFlow, ManyFindingsGoOutInRequestsOf2000AndOnlyWholeAlertNumbersCount) {
  // 4500 senders, each on its own domain, so each gives one account finding.
  for (int i = 0; i < 4500; ++i) {
    dovecot.add_message(kAlice, mail_message("S <hi@shop" + std::to_string(i) + ".com>", "Welcome to our shop",
                                             "Tue, 1 Jul 2025 10:00:00 +0000"));
  }
  auto service = open_service();
  auto connected = connect_mailbox(*service, imap_input(kAlice, kAlicePassword), deps);
  ASSERT_TRUE(connected) << connected.error();
  const std::string id = (*connected)["id"];
  std::vector<std::size_t> sizes;
  std::set<std::string> scanned_at;
  // One answer per upload request, in order. Only the first is a whole, non-negative alert count.
  const std::vector<std::string> answers = {R"({"alerts":4})", R"({"alerts":-1})", R"({"alerts":2.5})"};
  vendor.upload_hook = [&](const std::string&, const Json& body) -> std::optional<testing::ScriptedAnswer> {
    sizes.push_back(body["findings"].size());
    // sizes.size() - 1 is the index of the request being answered: 0, 1 and then 2.
    return testing::ScriptedAnswer{200, answers[sizes.size() - 1]};
  };
  auto summary = check_mailbox(*service, id, deps);
  ASSERT_TRUE(summary) << summary.error();
  // The 4500 findings go out as 2000 + 2000 + 500.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2000, 2000, 500}));
  // alerts comes to 4: the answers 4, -1 and 2.5 add 4 + 0 + 0, because the negative and
  // fractional values are ignored.
  EXPECT_EQ(scan_summary_json(*summary).dump(), R"({"messages":4500,"findings":4500,"alerts":4})");

  // Other answers that add nothing.
  for (const char* answer : {R"({"alerts":"3"})", R"({"alerts":null})", R"({"added":1})", "[]"}) {
    vendor.upload_hook = [answer](const std::string&, const Json&) {
      return std::optional<testing::ScriptedAnswer>(testing::ScriptedAnswer{200, answer});
    };
    // There are no new messages, so each check sends one upload with no findings and gets this
    // answer.
    auto again = check_mailbox(*service, id, deps);
    ASSERT_TRUE(again) << answer;
    EXPECT_EQ(again->alerts, 0u) << answer;
  }
}

TEST(FindingUpload, DomainsTheServiceTakes) {
  // 63 characters is the longest label accepted; adding one "a" makes 64 and fails.
  const std::string label63(63, 'a');
  struct Case {
    std::string domain;
    bool ok;
  };
  // The cases show the rules: at least two labels, lowercase only, no leading hyphen, no
  // underscore, no empty label, no leading or trailing dot, and no non-ASCII. A punycode label is
  // plain ASCII and passes.
  const std::vector<Case> cases = {
      {"example.com", true},     {"a.b", true},          {"xn--bcher-kva.example", true}, {label63 + ".com", true},
      {"ab", false},             {"com", false},         {"-shop.example", false},        {"sh_op.example", false},
      {"Shop.example", false},   {"a..b", false},        {"a.b.", false},                 {".a.b", false},
      {label63 + "a.com", false}, {"shÃ¶p.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_site_domain(c.domain), c.ok) << c.domain;
  std::string long_name;
  while (long_name.size() < 260) long_name += "abcdefghi.";
  EXPECT_FALSE(is_site_domain(long_name + "com"));

  MailFinding f;
  f.domain = "bank.example";
  f.kind = FindingKind::alert(AlertCategory::PasswordReset);
  // Times are seconds since the epoch: 0 and 86400 (one day later) print as midnight UTC of the
  // first and second day.
  f.first_seen = 0;
  f.last_seen = 86400;
  f.count = 3;
  EXPECT_EQ(finding_upload_json(f).dump(),
            R"({"category":"password_reset","count":3,"domain":"bank.example","firstSeenAt":"1970-01-01T00:00:00Z",)"
            R"("kind":"security_alert","lastSeenAt":"1970-01-02T00:00:00Z"})");
  f.kind = FindingKind::newsletter();
  // Only security alerts have a category; a newsletter finding sends null.
  EXPECT_EQ(finding_upload_json(f)["category"], nullptr);
}

TEST(CheckTexts, LastErrorTextsAndBrokerDomains) {
  EXPECT_EQ(last_error_text("MAIL_CHECK_TIMEOUT"),
            "The mail server was too slow, so Lomarin stopped the check. It tries again later.");
  EXPECT_EQ(last_error_text("NETWORK_UNAVAILABLE"), last_error_text("MAIL_SERVER_UNREACHABLE"));
  EXPECT_EQ(last_error_text("MAIL_INBOX_UNAVAILABLE"), "Lomarin signed in but couldn\u2019t open the inbox.");
  // The lower-case spelling is not matched to the sign-in text. It gets the same text that the
  // refused upload produced in the earlier test.
  EXPECT_EQ(last_error_text("mail_sign_in_failed"), "The last check didn\u2019t finish. Lomarin tries again later.");
  // OAUTH_NOT_CONFIGURED has no text of its own and reads the same as the unknown code "X".
  EXPECT_EQ(last_error_text("OAUTH_NOT_CONFIGURED"), last_error_text("X"));
  // Only object entries with a string "domain" are kept, and that string is taken as is, with its
  // capital and trailing space. The number, the other key and the bare string are skipped.
  EXPECT_EQ(collect_broker_domains(Json::parse(R"([{"domain":"Spokeo.com "},{"domain":1},{"name":"x"},"a.b",{"domain":"x.y"}])")),
            (std::set<std::string>{"Spokeo.com ", "x.y"}));
}

// Everything a secret could reach: every log line and every file of the data
// folder ("mail.json" included), after connects and checks with both methods.
TEST_F(MailFlow, CommandsKeepEverySecretOutOfTheLogAndTheDisk) {
  testing::LogCapture logs;
  testing::FakeOAuthProvider provider;
  provider.access_token = kSecretAccess;
  provider.refresh_token = kSecretRefresh1;
  // The ID token names kSecretOAuthUser, whose server password is kSecretAccess, so the check only
  // signs in if the access token reaches IMAP.
  provider.id_token = testing::make_id_token(std::string(R"({"email":")") + kSecretOAuthUser + "\"}");
  replace_oauth_setup_for_tests(provider.setup(true));
  testing::FetchingBrowser browser;
  deps.open_url = browser.opener();
  const std::uint16_t port = static_cast<std::uint16_t>(dovecot.port());
  deps.imap.connector = [port](const std::string&, std::uint16_t, std::chrono::steady_clock::time_point deadline) {
    return connect_tls("127.0.0.1", port, deadline);
  };
  auto service = open_service();
  // The commands go through MailContext, the same path as real commands, including argument
  // parsing.
  MailContext context{service.get(), deps};

  // The password arrives inside the JSON arguments, so the command layer handles it as well.
  const Reply by_password = run_command(
      "mail_connect",
      {{"input", {{"provider", "imap"}, {"address", kSecretUser}, {"method", "app_password"}, {"password", kSecretPassword},
                  {"host", "127.0.0.1"}, {"port", dovecot.port()}}}},
      context);
  ASSERT_TRUE(by_password.ok) << by_password.value.dump();
  const Reply by_browser = run_command(
      "mail_connect", {{"input", {{"provider", "gmail"}, {"address", "x@gmail.com"}, {"method", "google"}}}}, context);
  ASSERT_TRUE(by_browser.ok) << by_browser.value.dump();
  // Each scan's token renewal now returns kSecretRefresh2, so both refresh tokens pass through the
  // code.
  provider.refresh_token = kSecretRefresh2;
  for (const Reply* r : {&by_password, &by_browser}) {
    const Reply scan = run_command("mail_scan", {{"mailboxId", r->value["id"]}}, context);
    ASSERT_TRUE(scan.ok) << scan.value.dump();
    // No messages were added for these accounts, so both scans report zeros.
    EXPECT_EQ(scan.value.dump(), R"({"messages":0,"findings":0,"alerts":0})");
  }
  // The renewed refresh token is the one kept.
  EXPECT_EQ(stored_secret(by_browser.value["id"]),
            std::string(R"({"provider":"google","refresh":")") + kSecretRefresh2 + "\"}");

  // Joins every log line and every regular file under the data folder into one string, then
  // searches it for each secret.
  std::string everything;
  for (const auto& line : logs.lines()) everything += line + "\n";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vendor.env.dir.path())) {
    if (entry.is_regular_file()) everything += read_file(entry.path());
  }
  // Shows that the search covers real log output: a check event is in it.
  EXPECT_NE(everything.find("mail.checked"), std::string::npos);
  for (const char* secret : {kSecretPassword, kSecretAccess, kSecretRefresh1, kSecretRefresh2, "client-secret"}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }
}

TEST_F(MailFlow, ARenewedSecretOfAForgottenMailboxIsNotKept) {
  auto service = open_service();
  // For a mailbox that was never connected, the secret is refused with NOT_FOUND and nothing is
  // written.
  ASSERT_TRUE(store_oauth_secret(*service, "gone", R"({"provider":"google","refresh":"r"})").error().code ==
              "NOT_FOUND");
  EXPECT_FALSE(stored_secret("gone"));
  auto connected = connect_mailbox(*service, imap_input(kAlice, kAlicePassword), deps);
  ASSERT_TRUE(connected) << connected.error();
  const std::string id = (*connected)["id"];
  // For a known mailbox, the stored text is replaced exactly as given, even though it is not JSON.
  ASSERT_TRUE(store_oauth_secret(*service, id, "new text"));
  EXPECT_EQ(stored_secret(id), "new text");
}

// Services on internationalised domains are found under their ASCII names, and
// what the user sent from the mailbox's own address (a forward to themself) is
// nobody's service; the same forward from someone else at that domain still counts.
TEST_F(MailFlow, InternationalisedSendersCountAndTheUsersOwnMailDoesNot) {
  const std::string date = "Tue, 1 Jul 2025 10:00:00 +0200";
  // Encoded-word display name and subject. The finding is listed under the address's ASCII domain,
  // as the expected list shows.
  dovecot.add_message(kAlice, mail_message("=?UTF-8?Q?B=C3=A4ckerei_M=C3=BCller?= <info@xn--bckerei-mller-bfb28a.de>",
                                           "=?UTF-8?B?V2lsbGtvbW1lbiBiZWkgQsOkY2tlcmVpIE3DvGxsZXI=?=", date));
  // A punycode subdomain of stadtwerke-demo.de; its newsletter finding is listed under
  // stadtwerke-demo.de.
  dovecot.add_message(
      kAlice, mail_message("Stadtwerke <noreply@xn--mnchen-3ya.stadtwerke-demo.de>", "Ihre Abrechnung", date, true));
  // A bare upper-case address; its finding appears in lower case.
  dovecot.add_message(kAlice, mail_message("INFO@XN--MNCHEN-3YA.DE", "Welcome to München", date));
  // This message and the next come from the mailbox's own address, the second in another case, and
  // neither gives a finding.
  dovecot.add_message(kAlice, mail_message("Alice <alice@example.net>", "Fwd: Welcome to Figma", date));
  dovecot.add_message(kAlice, mail_message("=?UTF-8?Q?Alice_M=C3=BCller?= <ALICE@Example.NET>",
                                           "=?UTF-8?B?V0c6IFBhc3N3b3J0IHp1csO8Y2tzZXR6ZW4=?=", date));
  dovecot.add_message(kAlice, mail_message("Figma <team@figma.com>", "Welcome to Figma", date));
  // The same forward subject from another example.net user does count, as example.net/account.
  dovecot.add_message(kAlice, mail_message("Bob <bob@example.net>", "Fwd: Welcome to Figma", date));
  auto service = open_service();
  auto connected = connect_mailbox(*service, imap_input(kAlice, kAlicePassword), deps);
  ASSERT_TRUE(connected) << connected.error();
  const std::string id = (*connected)["id"];

  auto summary = check_mailbox(*service, id, deps);
  ASSERT_TRUE(summary) << summary.error();
  // 7 messages give 5 findings, because the two own-address messages add nothing.
  EXPECT_EQ(scan_summary_json(*summary).dump(), R"({"messages":7,"findings":5,"alerts":0})");
  const auto uploads = vendor.uploads(id);
  ASSERT_EQ(uploads.size(), 1u);
  std::vector<std::string> found;
  for (const auto& f : uploads[0]["findings"]) {
    found.push_back(f["domain"].get<std::string>() + "/" + f["kind"].get<std::string>() + "/" +
                    std::to_string(f["count"].get<int>()));
  }
  EXPECT_EQ(found,
            (std::vector<std::string>{"example.net/account/1", "figma.com/account/1", "stadtwerke-demo.de/newsletter/1",
                                      "xn--bckerei-mller-bfb28a.de/account/1", "xn--mnchen-3ya.de/account/1"}));
}

// Findings for domains the service refuses are not sent, and their number is
// logged apart; "mail.checked" keeps counting what was sent.
TEST_F(MailFlow, FindingsTheServiceWouldRefuseAreCountedApart) {
  const std::string date = "Tue, 1 Jul 2025 10:00:00 +0200";
  dovecot.add_message(kAlice, mail_message("Shop <hello@shop.example.com>", "Welcome to Shop!", date));
  // A label with a leading hyphen and a 64-character label both fail is_site_domain, so only
  // shop.example.com's finding is sent.
  dovecot.add_message(kAlice, mail_message("Odd <hi@-odd.example>", "Welcome to Odd", date));
  dovecot.add_message(kAlice, mail_message("Long <hi@" + std::string(64, 'a') + ".example>", "Welcome to Long", date));
  auto service = open_service();
  auto connected = connect_mailbox(*service, imap_input(kAlice, kAlicePassword), deps);
  ASSERT_TRUE(connected) << connected.error();
  const std::string id = (*connected)["id"];

  // Logs are captured only from here, so the connect's events are not counted.
  testing::LogCapture logs;
  auto summary = check_mailbox(*service, id, deps);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->messages, 3u);
  EXPECT_EQ(summary->findings, 1u);
  ASSERT_EQ(vendor.uploads(id).size(), 1u);
  EXPECT_EQ(vendor.uploads(id)[0]["findings"].size(), 1u);
  const auto not_sent = logs.events_named("mail.findings_not_sent");
  ASSERT_EQ(not_sent.size(), 1u);
  // The count is 2, for the two refused findings, while mail.checked reports 1, the number sent.
  EXPECT_EQ(not_sent[0]["fields"]["count"], 2);
  const auto checked = logs.events_named("mail.checked");
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0]["fields"]["findings"], 1);

  // Nothing refused: no such event.
  testing::LogCapture quiet;
  // There are no new messages, so there is nothing to refuse.
  ASSERT_TRUE(check_mailbox(*service, id, deps));
  EXPECT_TRUE(quiet.events_named("mail.findings_not_sent").empty());
}

TEST_F(MailFlow, CommandArgumentsAreCheckedBeforeAnythingRuns) {
  auto service = open_service();
  MailContext context{service.get(), deps};
  // A fractional port must be rejected while the arguments are parsed.
  const Reply fraction = run_command(
      "mail_connect", {{"input", {{"provider", "imap"}, {"address", "a"}, {"method", "app_password"}, {"port", 993.5}}}},
      context);
  ASSERT_FALSE(fraction.ok);
  EXPECT_TRUE(fraction.value.is_string());
  // mail_scan without a mailboxId is rejected the same way.
  const Reply missing = run_command("mail_scan", Json::object(), context);
  ASSERT_FALSE(missing.ok);
  EXPECT_TRUE(missing.value.is_string());
  // No request reached the vendor server, so validation ran before any network call.
  EXPECT_TRUE(vendor.server.requests().empty());
}

TEST_F(MailFlow, SlowServersEndTheWaitWithinTheLimits) {
  testing::SilentServer silent;
  auto service = open_service();
  // Connected with the usual limits: a loaded machine may take longer than the short ones below
  // for a real sign-in.
  auto connected = connect_mailbox(*service, imap_input(kAlice, kAlicePassword), deps);
  ASSERT_TRUE(connected) << connected.error();
  const std::string id = (*connected)["id"];
  // The short limits apply only from here on, after the real connect.
  deps.sign_in_test_limit = 300ms;
  deps.fetch_limit = 300ms;
  deps.imap.session_limit = 2s;  // the abandoned sessions end soon after

  const std::uint16_t silent_port = static_cast<std::uint16_t>(silent.port());
  // All further IMAP connections go to the silent server's port.
  deps.imap.connector = [silent_port](const std::string&, std::uint16_t, std::chrono::steady_clock::time_point deadline) {
    return connect_tls("127.0.0.1", silent_port, deadline);
  };
  const auto began = std::chrono::steady_clock::now();
  // A sign-in that stalls while connecting is reported as unreachable.
  auto slow_connect = connect_mailbox(*service, imap_input("other@example.net", "pw"), deps);
  ASSERT_FALSE(slow_connect);
  EXPECT_EQ(slow_connect.error().code, "MAIL_SERVER_UNREACHABLE");
  // The same stall during a check is reported as a timeout and recorded in last_error.
  auto slow_check = check_mailbox(*service, id, deps);
  ASSERT_FALSE(slow_check);
  EXPECT_EQ(slow_check.error().code, "MAIL_CHECK_TIMEOUT");
  // Both stalled calls together finish in under 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_EQ(service->find_mailbox(id)->last_error,
            "The mail server was too slow, so Lomarin stopped the check. It tries again later.");
  // The check lock was released: the next check runs.
  deps.imap.connector = nullptr;
  deps.fetch_limit = 60s;
  EXPECT_TRUE(check_mailbox(*service, id, deps));
}

TEST_F(MailFlow, LoopPassAdoptsAndChecksDueMailboxes) {
  auto service = open_service();
  auto connected = connect_mailbox(*service, imap_input(kAlice, kAlicePassword), deps);
  ASSERT_TRUE(connected) << connected.error();
  const std::string id = (*connected)["id"];
  // An owner-less record that the service lists for this account, never checked.
  ASSERT_TRUE(service->update_mailboxes([](std::vector<LocalMailbox>& l) { l[0].owner.reset(); }));
  // A second service opened on the same file sees the owner-less record as it was written.
  auto reopened = MailService::open(mail_path(), vendor.env.client);
  // One pass gives the record the signed-in owner "u-1" and checks it, since it has never been
  // scanned.
  run_check_pass(check_pass_hooks(reopened, deps));
  auto after = reopened->find_mailbox(id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->owner, "u-1");
  EXPECT_TRUE(after->last_scan_at);
  EXPECT_EQ(vendor.uploads(id).size(), 1u);
  // Checked just now: not due at the next pass.
  run_check_pass(check_pass_hooks(reopened, deps));
  EXPECT_EQ(vendor.uploads(id).size(), 1u);
  // Signed out on this PC: a pass asks nothing of the service.
  ASSERT_TRUE(vendor.env.secrets->secret_delete(vendor.env.client->refresh_entry_name()));
  // Clears the request log, so that only the next pass's requests are seen.
  vendor.server.clear_requests();
  run_check_pass(check_pass_hooks(reopened, deps));
  // A signed-out pass sends no request at all to the service.
  EXPECT_TRUE(vendor.server.requests().empty());
}

}  // namespace
}  // namespace lomarin::mail
