// Every mail operation acts for the account whose session it began in. Two
// accounts of one vendor server: A is signed in on this PC, B signs in while an
// operation of A's is on its way. The server answers by bearer token, so what it
// is sent shows whose session a request went out in; its answers to "/v1/me",
// and the IMAP connection, can be held to open B's sign-in at any point.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "account/account_commands.hpp"
#include "account/api_test_env.hpp"
#include "core/runtime.hpp"
#include "core/secret_store.hpp"
#include "mail/check_loop.hpp"
#include "mail/mail_check.hpp"
#include "mail/mail_connect.hpp"
#include "mail/mail_records.hpp"
#include "mail/mail_service.hpp"
#include "mail/mail_time.hpp"
#include "scripted_imap.hpp"
#include "support/gate.hpp"
#include "support/http_test_server.hpp"

namespace lomarin::mail {
namespace {

using testing::ApiTestEnv;
using testing::Gate;
using testing::HttpTestServer;
using testing::problem;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::token_body;

// Lets the next call through only once the test opens `release`; later calls pass.
struct HeldOnce {
  std::atomic<bool> armed{false};
  Gate reached;
  Gate release;
  void pass() {
    if (!armed.exchange(false)) return;
    reached.open();
    release.wait();
  }
};

constexpr const char* kImapUser = "alice@example.org";
constexpr const char* kImapPassword = "secret";

class SessionBound : public ::testing::Test {
 protected:
  SessionBound() {
    env.store_refresh("refresh-A");
    server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body("access-A", "s-a")});
    server.on("POST", "/v1/auth/login", ScriptedAnswer{200, token_body("access-B", "s-b", "refresh-B")});
    server.on("GET", "/v1/me", [this](const RecordedRequest& r) {
      const std::string who = account_of(r);
      if (who.empty()) return ScriptedAnswer{401, problem("UNAUTHENTICATED")};
      (who == "A" ? me_a : me_b).pass();
      return ScriptedAnswer{200, Json{{"id", "u-" + who}}.dump()};
    });
    // Each account's service lists its own mailbox only.
    server.on("GET", "/v1/connections", [](const RecordedRequest& r) {
      const std::string who = account_of(r);
      if (who.empty()) return ScriptedAnswer{401, problem("UNAUTHENTICATED")};
      const std::string id = who == "A" ? "a-1" : "b-1";
      return ScriptedAnswer{200, Json{{"mailboxes", Json::array({Json{{"id", id}}})}}.dump()};
    });
    server.on("POST", "/v1/connections/mailboxes", [](const RecordedRequest& r) {
      const std::string who = account_of(r);
      if (who.empty()) return ScriptedAnswer{401, problem("UNAUTHENTICATED")};
      return ScriptedAnswer{201, Json{{"id", "new-" + who}, {"address", kImapUser}}.dump()};
    });
    server.on("GET", "/v1/brokers", ScriptedAnswer{200, R"({"brokers":[]})"});
    // a-1 is A's: B's service does not know it.
    server.on("POST", "/v1/connections/mailboxes/a-1/findings", [](const RecordedRequest& r) {
      const std::string who = account_of(r);
      if (who == "A") return ScriptedAnswer{200, R"({"alerts":0})"};
      if (who == "B") return ScriptedAnswer{404, problem("NOT_FOUND")};
      return ScriptedAnswer{401, problem("UNAUTHENTICATED")};
    });

    box.user = kImapUser;
    box.password = kImapPassword;
    deps.blocking = &runtime.blocking();
    deps.imap.connector = [this](const std::string&, std::uint16_t,
                                 std::chrono::steady_clock::time_point) -> Result<std::unique_ptr<ImapTransport>> {
      imap.pass();
      std::unique_ptr<ImapTransport> transport = std::make_unique<testing::ScriptedImap>(
          "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Ready.\r\n",
          [this](const std::string& tag, const std::string& command) {
            std::lock_guard lock(box_mutex);
            return box.answer(tag, command);
          });
      return transport;
    };
  }

  static std::string account_of(const RecordedRequest& r) {
    const std::string bearer = r.header("authorization").value_or("");
    if (bearer == "Bearer access-A") return "A";
    if (bearer == "Bearer access-B") return "B";
    return "";
  }

  static LocalMailbox mailbox(std::string id, std::optional<std::string> owner, bool checked_just_now) {
    LocalMailbox m;
    m.id = std::move(id);
    m.owner = std::move(owner);
    m.address = kImapUser;
    m.provider = "imap";
    m.host = "imap.example.org";
    if (checked_just_now) m.last_scan_at = now_rfc3339();
    return m;
  }

  std::shared_ptr<MailService> open_service(const std::vector<LocalMailbox>& list) {
    for (const auto& m : list) EXPECT_TRUE(env.secrets->write_chunked(mailbox_secret_name(m.id), kImapPassword));
    EXPECT_TRUE(write_mailboxes(path(), list));
    mail = MailService::open(path(), env.client);
    return mail;
  }

  std::filesystem::path path() const { return env.dir.path() / "data" / "mail.json"; }
  bool has_secret(const std::string& id) {
    auto v = env.secrets->read_chunked(mailbox_secret_name(id));
    return v && v->has_value();
  }

  Reply account_command(Reply (*body)(CommandCall&, AccountContext&), Json args = Json::object()) {
    Invocation inv;
    inv.args = std::move(args);
    CommandCall call(inv);
    AccountContext context{env.client.get(), account_lock, challenge, mail.get()};
    return body(call, context);
  }
  // A's session in force and known to the mail service as its user.
  void mail_user_is_a() {
    Reply r = account_command(cmd_auth_status);
    ASSERT_TRUE(r.ok) << r.value;
    ASSERT_EQ(mail->current_mail_user(), "u-A");
  }
  Reply sign_in_b() { return account_command(cmd_auth_login, {{"email", "b@example.org"}, {"password", "pw-b"}}); }

  // The requests to METHOD PATH that went out with `who`'s token.
  std::vector<RecordedRequest> sent_as(const std::string& who, const std::string& method, const std::string& p) {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests_to(method, p)) {
      if (account_of(r) == who) out.push_back(std::move(r));
    }
    return out;
  }

  HttpTestServer server;
  ApiTestEnv env{server.origin()};
  std::mutex account_lock;
  PendingChallenge challenge;
  std::shared_ptr<MailService> mail;
  HeldOnce me_a, me_b, imap;
  std::mutex box_mutex;
  testing::FakeMailbox box;
  Runtime runtime{2, 4};
  MailDeps deps;
};

// The background pass runs after B's sign-in kept its session and before it told
// the mail service B's user: its adoption does not act for A in B's session, so
// B's owner-less mailbox is not bound to A (and then forgotten with A's records).
TEST_F(SessionBound, APassInASignInsWindowBindsNothingToThePreviousAccount) {
  open_service({mailbox("a-1", "u-A", true), mailbox("b-1", std::nullopt, true)});
  mail_user_is_a();
  ASSERT_EQ(mail->find_mailbox("b-1")->owner, std::nullopt) << "A's service does not list b-1";

  me_b.armed = true;
  Reply b;
  std::thread signing_in([&] { b = sign_in_b(); });
  ASSERT_TRUE(me_b.reached.wait());
  run_check_pass(check_pass_hooks(mail, deps));
  me_b.release.open();
  signing_in.join();
  ASSERT_TRUE(b.ok) << b.value;

  auto b1 = mail->find_mailbox("b-1");
  ASSERT_TRUE(b1) << "B's mailbox was forgotten";
  EXPECT_EQ(b1->owner, "u-B");
  EXPECT_TRUE(has_secret("b-1"));
  EXPECT_EQ(load_mailboxes(path()), mail->list_mailboxes());
  EXPECT_EQ(mail->current_mail_user(), "u-B");
}

// "Who is signed in" asked in A's session is answered only after B's sign-in kept
// its session, before B's user is told: A is not taken as the user of B's
// session, so B's own mailboxes stay.
TEST_F(SessionBound, ALateAccountAnswerInASignInsWindowForgetsNothingOfTheNewAccount) {
  open_service({mailbox("b-1", "u-B", true)});
  me_a.armed = true;
  ConnectInput input;
  input.provider = "no-such-preset";  // fails right after the account step
  input.address = kImapUser;
  input.method = "app_password";
  std::optional<Result<Json>> connected;
  std::thread connecting([&] { connected = connect_mailbox(*mail, input, deps); });
  ASSERT_TRUE(me_a.reached.wait());

  me_b.armed = true;
  Reply b;
  std::thread signing_in([&] { b = sign_in_b(); });
  ASSERT_TRUE(me_b.reached.wait());
  me_a.release.open();
  connecting.join();
  EXPECT_TRUE(mail->find_mailbox("b-1")) << "forgotten as another account's";
  EXPECT_TRUE(has_secret("b-1"));
  EXPECT_NE(mail->current_mail_user(), "u-A");

  me_b.release.open();
  signing_in.join();
  ASSERT_TRUE(b.ok) << b.value;
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->error().code, "VALIDATION_FAILED");
  EXPECT_TRUE(mail->find_mailbox("b-1"));
  EXPECT_TRUE(has_secret("b-1"));
  EXPECT_EQ(mail->current_mail_user(), "u-B");
}

// A connect begun by A (held in its IMAP sign-in test) while B signs in: nothing
// is registered in B's session, and no record or secret is kept for it.
TEST_F(SessionBound, AConnectBegunForOneAccountKeepsNothingOnceAnotherSignsIn) {
  open_service({});
  mail_user_is_a();
  ConnectInput input;
  input.provider = "imap";
  input.address = kImapUser;
  input.method = "app_password";
  input.password.emplace(std::string(kImapPassword));
  input.host = "imap.example.org";
  imap.armed = true;
  std::optional<Result<Json>> connected;
  std::thread connecting([&] { connected = connect_mailbox(*mail, input, deps); });
  ASSERT_TRUE(imap.reached.wait());
  Reply b = sign_in_b();
  ASSERT_TRUE(b.ok) << b.value;
  imap.release.open();
  connecting.join();

  ASSERT_TRUE(connected);
  ASSERT_FALSE(*connected) << connected->value().dump();
  EXPECT_EQ(connected->error().code, "UNAUTHENTICATED");
  EXPECT_TRUE(server.requests_to("POST", "/v1/connections/mailboxes").empty());
  EXPECT_TRUE(mail->list_mailboxes().empty());
  EXPECT_TRUE(load_mailboxes(path()).empty());
  EXPECT_FALSE(has_secret("new-A"));
  EXPECT_FALSE(has_secret("new-B"));
}

// A check begun by A (held in its IMAP session) while B's sign-in keeps its
// session: the findings do not go out in B's session, and B's service's "not
// found" does not remove A's mailbox; the check writes nothing for it.
TEST_F(SessionBound, ACheckBegunForOneAccountUploadsNothingInTheNextSession) {
  open_service({mailbox("a-1", "u-A", false)});
  mail_user_is_a();
  imap.armed = true;
  std::optional<Result<ScanSummary>> checked;
  std::thread checking([&] { checked = check_mailbox(*mail, "a-1", deps); });
  ASSERT_TRUE(imap.reached.wait());

  me_b.armed = true;
  Reply b;
  std::thread signing_in([&] { b = sign_in_b(); });
  ASSERT_TRUE(me_b.reached.wait());
  imap.release.open();
  checking.join();
  // What the check left, looked at before B's user is told (which forgets A's mailboxes).
  const std::size_t sent_in_b = sent_as("B", "POST", "/v1/connections/mailboxes/a-1/findings").size();
  const std::size_t sent_in_a = sent_as("A", "POST", "/v1/connections/mailboxes/a-1/findings").size();
  const std::optional<LocalMailbox> a1 = mail->find_mailbox("a-1");
  const bool secret_kept = has_secret("a-1");
  me_b.release.open();
  signing_in.join();
  ASSERT_TRUE(b.ok) << b.value;

  EXPECT_EQ(sent_in_b, 0u);
  EXPECT_EQ(sent_in_a, 0u);
  ASSERT_TRUE(checked);
  ASSERT_FALSE(*checked);
  EXPECT_EQ(checked->error().code, "UNAUTHENTICATED");
  ASSERT_TRUE(a1) << "removed on B's service's answer";
  EXPECT_EQ(a1->last_error, std::nullopt);
  EXPECT_EQ(a1->last_scan_at, std::nullopt);
  EXPECT_TRUE(secret_kept);
}

// What A's session learned, whose save failed ("mail.json" read-only for that
// save), is kept for the next save only while A's session is in force: once B has
// signed in, a later save writes none of it, on disk or in memory.
TEST_F(SessionBound, AChangeWhoseSaveFailedIsNotWrittenOnceItsSessionEnded) {
  open_service({mailbox("a-1", "u-A", true), mailbox("b-1", std::nullopt, true)});
  mail_user_is_a();
  const ApiServer session = env.client->current_server();

  std::filesystem::permissions(path(), std::filesystem::perms::owner_read);
  auto refused = mail->update_in_session(session, [](std::vector<LocalMailbox>& list) {
    for (auto& m : list) {
      if (m.id == "b-1") m.owner = "u-A";
    }
  });
  std::filesystem::permissions(path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "INTERNAL");

  Reply b = sign_in_b();
  ASSERT_TRUE(b.ok) << b.value;
  ASSERT_TRUE(mail->remove_mailbox("nobody"));
  const auto b1 = mail->find_mailbox("b-1");
  ASSERT_TRUE(b1) << "B's mailbox was forgotten";
  EXPECT_NE(b1->owner, "u-A");
  EXPECT_EQ(load_mailboxes(path()), mail->list_mailboxes());
}

}  // namespace
}  // namespace lomarin::mail
