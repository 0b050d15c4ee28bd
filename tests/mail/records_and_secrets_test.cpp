// A mailbox's secret is kept only while its record is, and the other way round,
// whatever fails on the way: "mail.json" read-only for a save, its lock held by
// another process past the wait, or every mailbox forgotten by another process
// (the forget run of "--forget-this-pc", here a second service on the same
// folder) at any point of a connect. Forgetting every mailbox never stops early,
// a check with nobody signed in writes nothing, and reading the list never waits
// for the file's lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "account/api_test_env.hpp"
#include "core/files.hpp"
#include "core/runtime.hpp"
#include "core/secret_store.hpp"
#include "mail/mail_check.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_connect.hpp"
#include "mail/mail_records.hpp"
#include "mail/mail_service.hpp"
#include "scripted_imap.hpp"
#include "support/faulty_secret_backend.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/http_test_server.hpp"

namespace lomarin::mail {

void PrintTo(const LocalMailbox& m, std::ostream* os);

namespace {

using testing::ApiTestEnv;
using testing::FaultySecretBackend;
using testing::Gate;
using testing::HttpTestServer;
using testing::problem;
using testing::ScriptedAnswer;
using testing::SecretOp;
using testing::token_body;

constexpr const char* kImapUser = "alice@example.org";
constexpr const char* kImapPassword = "secret";
constexpr std::chrono::milliseconds kShortWait{100};

// The lock of "mail.json" held from another open file, as another process holds it.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& mail_file) {
    fd_ = ::open(lock_file_of(mail_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class RecordsAndSecrets : public ::testing::Test {
 public:
  // Public: the cases of the table tests arm their failures through it.
  RecordsAndSecrets() {
    env.store_refresh("refresh-A");
    server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body("access-A", "s-a")});
    server.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u-A"})"});
    server.on("GET", "/v1/connections", ScriptedAnswer{200, R"({"mailboxes":[]})"});
    server.on("POST", "/v1/connections/mailboxes",
              ScriptedAnswer{201, Json{{"id", "new-A"}, {"address", kImapUser}}.dump()});
    server.on("GET", "/v1/brokers", ScriptedAnswer{200, R"({"brokers":[]})"});
    box.user = kImapUser;
    box.password = kImapPassword;
    deps.blocking = &runtime.blocking();
    deps.imap.connector = [this](const std::string&, std::uint16_t,
                                 std::chrono::steady_clock::time_point) -> Result<std::unique_ptr<ImapTransport>> {
      if (on_imap) std::exchange(on_imap, nullptr)();
      std::unique_ptr<ImapTransport> transport = std::make_unique<testing::ScriptedImap>(
          "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Ready.\r\n",
          [this](const std::string& tag, const std::string& command) { return box.answer(tag, command); });
      return transport;
    };
  }

  static LocalMailbox mailbox(std::string id, std::optional<std::string> owner = "u-A") {
    LocalMailbox m;
    m.id = std::move(id);
    m.owner = std::move(owner);
    m.address = m.id + "@example.org";
    m.provider = "imap";
    m.host = "imap.example.org";
    return m;
  }

  void open_service(const std::vector<LocalMailbox>& list) {
    for (const auto& m : list) ASSERT_TRUE(env.secrets->write_chunked(mailbox_secret_name(m.id), kImapPassword));
    ASSERT_TRUE(write_mailboxes(path(), list));
    mail = MailService::open(path(), env.client);
    mail->set_file_seams_for_tests({.before_replace = {}, .lock_busy = {}, .lock_wait = kShortWait});
  }

  // The forget run, in a process of its own: its own service over the same folder.
  MailService::ForgetReport forget_run() { return MailService::open(path(), env.client)->forget_everything(); }

  Result<Json> connect() {
    ConnectInput in;
    in.provider = "imap";
    in.address = kImapUser;
    in.method = "app_password";
    in.password.emplace(std::string(kImapPassword));
    in.host = "imap.example.org";
    return connect_mailbox(*mail, in, deps);
  }

  std::filesystem::path path() const { return env.dir.path() / "data" / "mail.json"; }

  // Failures the tables arm before an operation; each gives back what undoes it.
  static std::function<void()> make_file_read_only(RecordsAndSecrets& t) {
    std::filesystem::permissions(t.path(), std::filesystem::perms::owner_read);
    return [&t] {
      std::filesystem::permissions(t.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    };
  }
  static std::function<void()> hold_lock_elsewhere(RecordsAndSecrets& t) {
    auto held = std::make_shared<HeldLock>(t.path());
    return [held] { held->release(); };
  }
  bool has_secret(const std::string& id) {
    auto v = env.secrets->read_chunked(mailbox_secret_name(id));
    EXPECT_TRUE(v.ok());
    return v && v->has_value();
  }
  static bool holds(const std::vector<LocalMailbox>& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const LocalMailbox& m) { return m.id == id; });
  }
  // "mail.json" and the keyring agree on each of `ids`; the list in memory is the
  // file (unless another process changed it since this one last read it).
  void expect_agreement(const std::vector<std::string>& ids, bool memory_too = true) {
    const auto on_disk = load_mailboxes(path());
    for (const auto& id : ids) {
      EXPECT_EQ(holds(on_disk, id), has_secret(id)) << "record and secret of " << id << " part ways";
    }
    if (memory_too) {
      EXPECT_EQ(mail->list_mailboxes(), on_disk);
    }
  }

  HttpTestServer server;
  std::shared_ptr<FaultySecretBackend> backend =
      std::make_shared<FaultySecretBackend>(platform::make_memory_secret_backend());
  ApiTestEnv env{server.origin(), {}, backend};
  std::shared_ptr<MailService> mail;
  std::function<void()> on_imap;
  testing::FakeMailbox box;
  Runtime runtime{2, 4};
  MailDeps deps;
};

// A connect whose record cannot be kept (its save fails, or every mailbox was
// forgotten elsewhere since the connect began) keeps no secret either and does
// not answer success; one whose save went through is forgotten whole. After each
// case, and after a later save of the running program, "mail.json" and the
// keyring agree.
TEST_F(RecordsAndSecrets, AConnectKeepsItsSecretOnlyWithItsRecord) {
  struct Case {
    const char* name;
    // Arms the failure before the connect; may leave something to undo after it.
    std::function<std::function<void()>(RecordsAndSecrets&)> arm;
    const char* code;  // the connect's answer; none: success
  };
  const Case cases[] = {
      {"mail.json read-only",
       &RecordsAndSecrets::make_file_read_only,
       "INTERNAL"},
      {"lock held elsewhere past the wait",
       &RecordsAndSecrets::hold_lock_elsewhere,
       "INTERNAL"},
      {"forget run before the keyring write",
       [](RecordsAndSecrets& t) -> std::function<void()> {
         t.on_imap = [&t] { EXPECT_FALSE(t.forget_run().error); };
         return {};
       },
       "UNAUTHENTICATED"},
      {"forget run right after the keyring write",
       [](RecordsAndSecrets& t) -> std::function<void()> {
         t.backend->after_next(SecretOp::Write, "mail:new-A", [&t] { EXPECT_FALSE(t.forget_run().error); });
         return {};
       },
       "UNAUTHENTICATED"},
      {"forget run after the connect", [](RecordsAndSecrets&) -> std::function<void()> { return {}; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_service({mailbox("a-1")});
    auto undo = c.arm(*this);
    auto connected = connect();
    if (undo) undo();
    if (c.code) {
      ASSERT_FALSE(connected);
      EXPECT_EQ(connected.error().code, c.code);
      EXPECT_FALSE(has_secret("new-A"));
    } else {
      ASSERT_TRUE(connected) << connected.error();
      EXPECT_TRUE(has_secret("new-A"));
      EXPECT_FALSE(forget_run().error);
    }
    expect_agreement({"a-1", "new-A"}, c.code != nullptr);
    // A later save of the running program writes nothing of the connect.
    ASSERT_TRUE(mail->remove_mailbox("nobody"));
    expect_agreement({"a-1", "new-A"});
    EXPECT_FALSE(holds(load_mailboxes(path()), "new-A"));
    ASSERT_TRUE(env.secrets->remove_all_starting_with("mail:"));
    std::filesystem::remove_all(path().parent_path());
  }
}

// Forgetting one mailbox whose save fails leaves record and secret both, on disk
// and in memory, so a restart finds the mailbox as it was; the next forget goes
// through. A change whose save failed before a forget run in another process is
// not written after it.
TEST_F(RecordsAndSecrets, AForgetWhoseSaveFailsKeepsRecordAndSecret) {
  struct Case {
    const char* name;
    std::function<std::function<void()>(RecordsAndSecrets&)> arm;
  };
  const Case cases[] = {
      {"mail.json read-only",
       &RecordsAndSecrets::make_file_read_only},
      {"lock held elsewhere past the wait",
       &RecordsAndSecrets::hold_lock_elsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_service({mailbox("a-1"), mailbox("b-1")});
    auto undo = c.arm(*this);
    Invocation inv;
    inv.name = "mail_forget";
    inv.args = {{"mailboxId", "a-1"}};
    CommandCall call(inv);
    Reply r = cmd_mail_forget(call, *mail);
    undo();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], "INTERNAL");
    EXPECT_TRUE(has_secret("a-1"));
    EXPECT_TRUE(mail->find_mailbox("a-1"));
    expect_agreement({"a-1", "b-1"});
    // After a restart the mailbox is there with its secret, and forgetting it works.
    mail = MailService::open(path(), env.client);
    EXPECT_TRUE(mail->find_mailbox("a-1"));
    ASSERT_TRUE(mail->remove_mailbox("a-1"));
    expect_agreement({"a-1", "b-1"});
    EXPECT_FALSE(has_secret("a-1"));
    ASSERT_TRUE(env.secrets->remove_all_starting_with("mail:"));
    std::filesystem::remove_all(path().parent_path());
  }

  // A change kept for a later save, then the forget run elsewhere: the next save
  // of the running program does not write it back.
  open_service({mailbox("a-1")});
  std::filesystem::permissions(path(), std::filesystem::perms::owner_read);
  auto refused = mail->update_mailboxes([](std::vector<LocalMailbox>& l) { l.push_back(mailbox("c-1")); });
  std::filesystem::permissions(path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(holds(mail->list_mailboxes(), "c-1")) << "kept in memory for the next save";
  EXPECT_FALSE(forget_run().error);
  ASSERT_TRUE(mail->remove_mailbox("nobody"));
  EXPECT_EQ(testing::read_file(path()), "[]");
  EXPECT_TRUE(mail->list_mailboxes().empty());
}

// Forgetting every mailbox removes every mailbox secret the keyring holds,
// whatever happens to the records, and names what stays: a record stays only
// while its secret does.
TEST_F(RecordsAndSecrets, ForgettingEverythingNeverStopsEarly) {
  struct Case {
    const char* name;
    std::function<std::function<void()>(RecordsAndSecrets&)> arm;
    std::vector<std::string> secrets_left;
    std::vector<std::string> records_left;  // none: the file cannot be written, and keeps all
    std::vector<std::string> named;         // parts of what the report names
  };
  const Case cases[] = {
      {"mail.json read-only",
       &RecordsAndSecrets::make_file_read_only,
       {},
       {"a-1", "b-1", "c-1"},
       {"mail.json"}},
      {"no lock file can be made",
       [](RecordsAndSecrets& t) -> std::function<void()> {
         std::filesystem::create_directory(lock_file_of(t.path()));
         return [&t] { std::filesystem::remove(lock_file_of(t.path())); };
       },
       {},
       {"a-1", "b-1", "c-1"},
       {"mail.json"}},
      {"lock held elsewhere past the wait",
       &RecordsAndSecrets::hold_lock_elsewhere,
       {},
       {"a-1", "b-1", "c-1"},
       {"mail.json"}},
      {"the keyring refuses one secret",
       [](RecordsAndSecrets& t) -> std::function<void()> {
         t.backend->fail_on(SecretOp::Remove, "mail:b-1", SecretFailure::NoStorageAccess);
         return [&t] { t.backend->clear_faults(); };
       },
       {"b-1"},
       {"b-1"},
       {"b-1@example.org", "mail:b-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_service({mailbox("a-1"), mailbox("b-1"), mailbox("c-1")});
    ASSERT_TRUE(env.secrets->write_chunked("mail:lost", "pw"));  // a secret whose record is gone
    auto undo = c.arm(*this);
    auto report = forget_run();
    undo();
    ASSERT_TRUE(report.error);
    std::vector<std::string> secrets_left;
    for (const char* id : {"a-1", "b-1", "c-1", "lost"}) {
      if (has_secret(id)) secrets_left.push_back(id);
    }
    EXPECT_EQ(secrets_left, c.secrets_left);
    std::vector<std::string> records_left;
    for (const auto& m : load_mailboxes(path())) records_left.push_back(m.id);
    EXPECT_EQ(records_left, c.records_left);
    std::string named;
    for (const auto& k : report.kept) named += k + "\n";
    for (const auto& part : c.named) EXPECT_NE(named.find(part), std::string::npos) << named;
    EXPECT_EQ(named.find("a-1"), std::string::npos) << named;
    // Once nothing is in the way, forgetting again leaves nothing.
    auto again = forget_run();
    EXPECT_FALSE(again.error);
    EXPECT_TRUE(again.kept.empty());
    EXPECT_EQ(testing::read_file(path()), "[]");
    std::filesystem::remove_all(path().parent_path());
  }
}

// A check asked for while the signed-in account signs out (a held mail_scan, or
// the loop's pass) runs with nobody signed in: it answers UNAUTHENTICATED and
// writes no error text into the record, in memory or on disk.
TEST_F(RecordsAndSecrets, ACheckWithNobodySignedInWritesNothing) {
  open_service({mailbox("a-1")});
  ASSERT_TRUE(env.client->clear_session());
  mail->clear_mail_user();
  const std::string before = testing::read_file(path());
  auto checked = check_mailbox(*mail, "a-1", deps);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, "UNAUTHENTICATED");
  EXPECT_EQ(mail->find_mailbox("a-1")->last_error, std::nullopt);
  EXPECT_EQ(testing::read_file(path()), before);
}

// mail_local answers while a save waits for the lock of "mail.json" that another
// process holds: it shows the list with the change waiting to be saved, and the
// save is still waiting when it has answered.
TEST_F(RecordsAndSecrets, MailLocalNeverWaitsForTheFileLock) {
  open_service({mailbox("a-1")});
  mail->set_mail_user(env.client->current_server(), "u-A");
  ASSERT_EQ(mail->current_mail_user(), "u-A");
  Gate waiting;
  Gate lock_released;
  // The save waits as long as the program's does.
  mail->set_file_seams_for_tests({.before_replace = {}, .lock_busy = [&] { waiting.open(); }});
  HeldLock held(path());
  std::atomic<bool> save_done{false};
  std::thread saving([&] {
    auto saved = mail->update_mailboxes([](std::vector<LocalMailbox>& l) { l[0].last_error = "noted"; });
    EXPECT_TRUE(saved) << saved.error();
    save_done = true;
  });
  ASSERT_TRUE(waiting.wait());

  Invocation inv;
  inv.name = "mail_local";
  CommandCall call(inv);
  Reply r = cmd_mail_local(call, *mail);
  const bool answered_while_held = !save_done;
  held.release();
  saving.join();
  EXPECT_TRUE(answered_while_held) << "mail_local answered only once the save had the lock";
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["mailboxes"].size(), 1u);
  EXPECT_EQ(r.value["mailboxes"][0]["lastError"], "noted");
}

}  // namespace
}  // namespace lomarin::mail
