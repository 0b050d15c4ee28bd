#include "mail/mail_service.hpp"

#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "account/api_test_env.hpp"
#include "core/secret_store.hpp"
#include "mail/mail_check.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_connect.hpp"
#include "support/faulty_secret_backend.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"

namespace lomarin::mail {

// A record in a failed comparison: its "mail.json" text.
void PrintTo(const LocalMailbox& m, std::ostream* os) { *os << serialize_mailboxes({m}); }

namespace {

using testing::ApiTestEnv;
using testing::FaultySecretBackend;
using testing::Gate;
using testing::HttpTestServer;
using testing::LogCapture;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::SecretOp;

LocalMailbox record(std::string id, std::optional<std::string> owner) {
  LocalMailbox m;
  m.id = std::move(id);
  m.owner = std::move(owner);
  m.address = m.id + "@example.org";
  m.provider = "gmx";
  m.host = "imap.gmx.net";
  return m;
}

// The user id account_user_id finds, or its error.
Result<std::string> asked_user_id(MailService& s) {
  auto account = account_user_id(s);
  if (!account) return fail(account.error());
  return account->user_id;
}

Reply local(MailService& s) {
  Invocation inv;
  inv.name = "mail_local";
  CommandCall call(inv);
  return cmd_mail_local(call, s);
}

std::vector<std::string> ids(const std::vector<LocalMailbox>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

std::vector<std::filesystem::path> kept_aside(const std::filesystem::path& mail_file) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(mail_file.parent_path())) {
    if (e.path().filename().string().rfind("mail.json.unreadable-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

// While it lives, this process can open no further file (EMFILE): a passing read
// error of the kind a busy process meets. Every handle below a lowered limit is
// taken; all are given back and the limit restored at the end.
class NoFileHandlesLeft {
 public:
  NoFileHandlesLeft() {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 1024);
    setrlimit(RLIMIT_NOFILE, &low);
    const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (first >= 0) taken_.push_back(first);
    while (first >= 0) {
      const int fd = ::fcntl(first, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
  }
  ~NoFileHandlesLeft() {
    for (int fd : taken_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &old_);
  }
  bool exhausted() const {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == EMFILE;
  }

 private:
  rlimit old_{};
  std::vector<int> taken_;
};

class MailServiceTest : public ::testing::Test {
 protected:
  MailServiceTest() {
    env.store_refresh("refresh-1");
    server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, testing::token_body("access-1")});
  }

  std::shared_ptr<MailService> service(std::vector<LocalMailbox> list) {
    for (const auto& m : list) EXPECT_TRUE(env.secrets->write_chunked(mailbox_secret_name(m.id), "pw-" + m.id));
    EXPECT_TRUE(write_mailboxes(path(), list));
    return MailService::open(path(), env.client);
  }

  std::filesystem::path path() const { return env.dir.path() / "data" / "mail.json"; }
  bool has_secret(const std::string& id) {
    auto v = env.secrets->read_chunked(mailbox_secret_name(id));
    return v && v->has_value();
  }
  void list_connections(std::string body) {
    server.on("GET", "/v1/connections", ScriptedAnswer{200, std::move(body)});
  }

  HttpTestServer server;
  std::shared_ptr<FaultySecretBackend> backend =
      std::make_shared<FaultySecretBackend>(platform::make_memory_secret_backend());
  ApiTestEnv env{server.origin(), {}, backend};
};

TEST_F(MailServiceTest, LookupsCopyInOrderAndTheFirstOfTwinsWins) {
  auto first = record("a", "u-1");
  auto twin = record("a", "u-2");
  twin.address = "twin@example.org";
  auto s = service({first, record("b", "u-2"), twin});
  EXPECT_EQ(ids(s->list_mailboxes()), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(s->find_mailbox("a")->address, "a@example.org");
  EXPECT_FALSE(s->find_mailbox("A"));
  EXPECT_EQ(ids(s->local_mailboxes_for_user("u-2")), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(s->current_mail_user(), std::nullopt);
}

TEST_F(MailServiceTest, RemoveTakesSecretAndEveryTwinAndRewritesTheFile) {
  auto s = service({record("a", "u-1"), record("b", "u-1"), record("a", "u-1")});
  ASSERT_TRUE(s->remove_mailbox("a"));
  EXPECT_EQ(ids(s->list_mailboxes()), std::vector<std::string>{"b"});
  EXPECT_FALSE(has_secret("a"));
  EXPECT_EQ(ids(load_mailboxes(path())), std::vector<std::string>{"b"});
  // An id nobody has: the file is written all the same (a key it does not know is gone).
  std::string text = testing::read_file(path());
  text.insert(text.find("\"id\""), "\"note\": \"mine\", ");
  testing::write_file_making_folders(path(), text);
  ASSERT_EQ(ids(load_mailboxes(path())), std::vector<std::string>{"b"});
  ASSERT_TRUE(s->remove_mailbox("nobody"));
  EXPECT_EQ(testing::read_file(path()), MailService::serialize({record("b", "u-1")}));
}

TEST_F(MailServiceTest, RemoveStopsWhenTheSecretCannotBeRemoved) {
  auto s = service({record("a", "u-1")});
  backend->fail_on(SecretOp::Remove, "mail:a", SecretFailure::NoStorageAccess);
  backend->fail_on(SecretOp::Read, "mail:a", SecretFailure::NoStorageAccess);
  auto r = s->remove_mailbox("a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "SECURE_STORAGE_UNAVAILABLE");
  EXPECT_EQ(ids(s->list_mailboxes()), std::vector<std::string>{"a"});
}

// A secret the keyring refuses to remove does not stop the others; its record
// stays with it (and nothing else), and the first error is answered.
TEST_F(MailServiceTest, ForgetAllGoesOnPastAFailureAndKeepsOnlyTheRecordWhoseSecretStays) {
  auto s = service({record("a", "u-1"), record("b", "u-1"), record("c", "u-1")});
  backend->fail_on(SecretOp::Remove, "mail:b", SecretFailure::NoStorageAccess);
  backend->fail_on(SecretOp::Read, "mail:b", SecretFailure::NoStorageAccess);
  auto forgot = s->forget_all_mailboxes();
  ASSERT_FALSE(forgot);
  EXPECT_EQ(forgot.error().code, "SECURE_STORAGE_UNAVAILABLE");
  EXPECT_EQ(ids(s->list_mailboxes()), std::vector<std::string>{"b"});
  EXPECT_EQ(ids(load_mailboxes(path())), std::vector<std::string>{"b"});
  EXPECT_FALSE(has_secret("a"));
  EXPECT_FALSE(has_secret("c"));
  backend->clear_faults();
  ASSERT_TRUE(s->forget_all_mailboxes());
  EXPECT_TRUE(s->list_mailboxes().empty());
  EXPECT_EQ(testing::read_file(path()), "[]");
}

// An unreadable "mail.json" is left alone when read, and kept under a name of its
// own (with the time in it) before the next save writes the records in memory.
TEST_F(MailServiceTest, AnUnreadableFileIsKeptAsideBeforeTheNextSave) {
  auto kept_files = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(path().parent_path())) {
      if (e.path().filename().string().rfind("mail.json.unreadable-", 0) == 0) out.push_back(e.path());
    }
    return out;
  };
  std::filesystem::create_directories(path().parent_path());
  for (const std::string text : {"not json", "{}", R"([{"id":"a","address":"a@example.org"}])"}) {
    SCOPED_TRACE(text);
    std::ofstream(path(), std::ios::binary) << text;
    auto s = MailService::open(path(), env.client);
    EXPECT_TRUE(s->list_mailboxes().empty());
    EXPECT_EQ(testing::read_file(path()), text);
    LogCapture logs;
    ASSERT_TRUE(s->update_mailboxes([](std::vector<LocalMailbox>& l) { l.push_back(record("new", "u-1")); }));
    EXPECT_EQ(ids(load_mailboxes(path())), std::vector<std::string>{"new"});
    auto kept = kept_files();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::read_file(kept[0]), text);
    EXPECT_EQ(logs.events_named("mail.unreadable_file_kept").size(), 1u);
    // The file is ours again: later saves replace it as usual.
    ASSERT_TRUE(s->remove_mailbox("new"));
    EXPECT_EQ(kept_files().size(), 1u);
    std::filesystem::remove(kept[0]);
  }
  // No file at all, or a readable one, is nothing to keep.
  std::filesystem::remove(path());
  auto fresh = MailService::open(path(), env.client);
  ASSERT_TRUE(fresh->remove_mailbox("x"));
  ASSERT_TRUE(MailService::open(path(), env.client)->remove_mailbox("y"));
  EXPECT_TRUE(kept_files().empty());
}

TEST_F(MailServiceTest, KeptFilesNeverReplaceEachOther) {
  std::filesystem::create_directories(path().parent_path());
  std::vector<std::filesystem::path> kept;
  for (const char* text : {"first", "second", "third"}) {
    std::ofstream(path(), std::ios::binary) << text;
    auto moved = set_aside_unreadable(path());
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_TRUE(moved->has_value());
    kept.push_back(**moved);
    EXPECT_FALSE(std::filesystem::exists(path()));
  }
  EXPECT_EQ(testing::read_file(kept[0]), "first");
  EXPECT_EQ(testing::read_file(kept[1]), "second");
  EXPECT_EQ(testing::read_file(kept[2]), "third");
  EXPECT_EQ(kept[0].parent_path(), path().parent_path());
}

// Forgetting every mailbox also removes mailbox secrets that no record leads to
// (here: records lost with an unreadable file), chunked ones included, and only those.
TEST_F(MailServiceTest, ForgetAllRemovesMailboxSecretsWithoutRecords) {
  ASSERT_TRUE(env.secrets->write_chunked("mail:lost-1", "app password"));
  ASSERT_TRUE(env.secrets->write_chunked("mail:lost-2", std::string(2500, 't')));  // three chunks
  ASSERT_TRUE(env.secrets->secret_set("mail:lost-3#b7", "a piece left behind"));
  std::filesystem::create_directories(path().parent_path());
  std::ofstream(path(), std::ios::binary) << "[{\"id\": \"lost-1\"";
  auto s = MailService::open(path(), env.client);
  ASSERT_TRUE(s->list_mailboxes().empty());

  backend->fail_on(SecretOp::List, "", SecretFailure::NoStorageAccess);
  auto refused = s->forget_all_mailboxes();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SECURE_STORAGE_UNAVAILABLE");
  backend->clear_faults();

  ASSERT_TRUE(s->forget_all_mailboxes());
  EXPECT_EQ(backend->entry_names("Lomarin").value(), std::vector<std::string>{env.client->refresh_entry_name()});
  EXPECT_EQ(env.stored_refresh(), "refresh-1");
}

// A check that renews a browser-sign-in token stores the new secret while Forget
// runs, in every order of the two: no secret of the mailbox is left afterwards.
TEST_F(MailServiceTest, ARenewedSecretNeverOutlivesForget) {
  const std::string renewed = R"({"provider":"google","refresh":")" + std::string(2500, 'r') + "\"}";
  struct Order {
    const char* name;
    SecretOp op;       // the step of one flow...
    bool forget_first;  // ...of Forget (else of the renewal), after which the other runs whole
  } orders[] = {
      {"renewal right after Forget removed the secret", SecretOp::Remove, true},
      {"renewal right after Forget read the secret", SecretOp::Read, true},
      {"Forget right after the renewal wrote its header", SecretOp::Write, false},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    auto s = service({record("a", "u-1"), record("b", "u-1")});
    Result<void> forgot, stored;
    if (order.forget_first) {
      backend->after_next(order.op, "mail:a", [&] { stored = store_oauth_secret(*s, "a", renewed); });
      forgot = s->remove_mailbox("a");
    } else {
      backend->after_next(order.op, "mail:a", [&] { forgot = s->remove_mailbox("a"); });
      stored = store_oauth_secret(*s, "a", renewed);
    }
    EXPECT_TRUE(forgot) << forgot.error();
    EXPECT_FALSE(s->find_mailbox("a"));
    const auto names = backend->entry_names("Lomarin");
    ASSERT_TRUE(names);
    for (const auto& name : *names) {
      EXPECT_NE(name.rfind("mail:a", 0), 0u) << name << " left behind";
    }
    EXPECT_TRUE(has_secret("b"));
  }
}

TEST_F(MailServiceTest, SettingAUserForgetsOtherAccountsAndAdoptsListedOrphans) {
  list_connections(R"({"mailboxes":[{"id":"orphan-listed"},{"id":5},"x",{"id":"b-1"}]})");
  auto s = service({record("a-1", "u-A"), record("orphan-listed", std::nullopt), record("b-1", "u-B"),
                    record("orphan-other", std::nullopt)});
  EXPECT_EQ(local(*s).value.dump(), R"({"mailboxes":[]})");
  LogCapture logs;
  s->set_mail_user(env.client->current_server(), "u-B");
  EXPECT_EQ(ids(s->list_mailboxes()), (std::vector<std::string>{"orphan-listed", "b-1", "orphan-other"}));
  EXPECT_FALSE(has_secret("a-1"));
  EXPECT_EQ(s->find_mailbox("orphan-listed")->owner, "u-B");
  EXPECT_EQ(s->find_mailbox("orphan-other")->owner, std::nullopt);
  EXPECT_EQ(load_mailboxes(path()), s->list_mailboxes());
  EXPECT_EQ(local(*s).value.dump(),
            R"({"mailboxes":[{"id":"orphan-listed","lastError":null,"lastScanAt":null},{"id":"b-1","lastError":null,"lastScanAt":null}]})");
  // Setting nobody forgets nothing and shows nothing.
  s->clear_mail_user();
  EXPECT_EQ(s->list_mailboxes().size(), 3u);
  EXPECT_EQ(local(*s).value.dump(), R"({"mailboxes":[]})");
}

TEST_F(MailServiceTest, AdoptionDeferredWhenTheServiceFails) {
  server.on("GET", "/v1/connections", ScriptedAnswer{503, R"({"code":"SERVICE_UNAVAILABLE","retryable":true})"});
  auto s = service({record("o", std::nullopt)});
  LogCapture logs;
  s->set_mail_user(env.client->current_server(), "u-1");
  EXPECT_EQ(s->find_mailbox("o")->owner, std::nullopt);
  auto events = logs.events_named("mail.adoption_deferred");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["code"], "SERVICE_UNAVAILABLE");
  EXPECT_EQ(events[0]["level"], "INFO");
}

TEST_F(MailServiceTest, NoOrphansAsksNobody) {
  auto s = service({record("a", "u-1")});
  s->set_mail_user(env.client->current_server(), "u-1");
  EXPECT_TRUE(server.requests_to("GET", "/v1/connections").empty());
}

TEST_F(MailServiceTest, AdoptionDropsItsAnswerWhenTheUserChangedMeanwhile) {
  std::shared_ptr<MailService> s;
  server.on("GET", "/v1/connections", [&](const RecordedRequest&) {
    // The user signs out while the list is on its way.
    s->clear_mail_user();
    return ScriptedAnswer{200, R"({"mailboxes":[{"id":"o"}]})"};
  });
  s = service({record("o", std::nullopt)});
  s->set_mail_user(env.client->current_server(), "u-1");
  EXPECT_EQ(server.requests_to("GET", "/v1/connections").size(), 1u);
  EXPECT_EQ(s->find_mailbox("o")->owner, std::nullopt);
  EXPECT_EQ(load_mailboxes(path())[0].owner, std::nullopt);
}

TEST_F(MailServiceTest, ForgetFailuresAreLoggedAndTheRestGoesOn) {
  list_connections(R"({"mailboxes":[]})");
  auto s = service({record("a", "u-A"), record("b", "u-A")});
  backend->fail_on(SecretOp::Remove, "mail:a", SecretFailure::NoStorageAccess);
  backend->fail_on(SecretOp::Read, "mail:a", SecretFailure::NoStorageAccess);
  LogCapture logs;
  s->set_mail_user(env.client->current_server(), "u-B");
  EXPECT_EQ(ids(s->list_mailboxes()), std::vector<std::string>{"a"});
  auto events = logs.events_named("mail.forget_failed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["code"], "SECURE_STORAGE_UNAVAILABLE");
}

TEST_F(MailServiceTest, SaveFailureDuringAdoptionIsLoggedAndKeptInMemory) {
  list_connections(R"({"mailboxes":[{"id":"o"}]})");
  auto s = service({record("o", std::nullopt)});
  std::filesystem::remove(path());
  std::filesystem::create_directories(path());  // a folder where the file should be
  LogCapture logs;
  s->set_mail_user(env.client->current_server(), "u-1");
  EXPECT_EQ(s->find_mailbox("o")->owner, "u-1");
  EXPECT_EQ(logs.events_named("mail.adoption_failed").size(), 1u);
}

TEST_F(MailServiceTest, ForgetCommandRemovesAnyMailbox) {
  auto s = service({record("a", "u-other")});
  Invocation inv;
  inv.name = "mail_forget";
  inv.args = Json{{"mailboxId", "a"}};
  CommandCall call(inv);
  Reply r = cmd_mail_forget(call, *s);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(s->list_mailboxes().empty());

  inv.args = Json{{"mailboxId", 5}};
  CommandCall bad(inv);
  Reply rejected = cmd_mail_forget(bad, *s);
  EXPECT_FALSE(rejected.ok);
  EXPECT_TRUE(rejected.value.is_string());
}

}  // namespace
}  // namespace lomarin::mail

namespace lomarin::mail {
namespace {

// An unreadable file the user removed before the first save has nothing left to
// keep aside: the save writes the list as usual, and so do the ones after it.
TEST_F(MailServiceTest, AnUnreadableFileGoneBeforeTheFirstSaveStopsNothing) {
  std::filesystem::create_directories(path().parent_path());
  std::ofstream(path(), std::ios::binary) << "not json";
  auto s = MailService::open(path(), env.client);
  std::filesystem::remove(path());
  LogCapture logs;
  auto saved = s->update_mailboxes([](std::vector<LocalMailbox>& l) { l.push_back(record("new", "u-1")); });
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(ids(load_mailboxes(path())), std::vector<std::string>{"new"});
  EXPECT_TRUE(kept_aside(path()).empty());
  EXPECT_TRUE(logs.events_named("mail.unreadable_file_kept").empty());
  ASSERT_TRUE(s->update_mailboxes([](std::vector<LocalMailbox>& l) { l.push_back(record("next", "u-1")); }));
  ASSERT_TRUE(s->remove_mailbox("new"));
  EXPECT_EQ(ids(load_mailboxes(path())), std::vector<std::string>{"next"});
}

// Only a file that was read and could not be parsed is unreadable. One that could
// not be read for a passing reason (no file handle left) is neither kept aside nor
// overwritten: that call fails, and the next one reads it.
TEST_F(MailServiceTest, APassingReadErrorIsNoUnreadableFile) {
  auto first = service({record("a", "u-1"), record("b", "u-1")});
  std::shared_ptr<MailService> s;
  {
    NoFileHandlesLeft busy;
    ASSERT_TRUE(busy.exhausted());
    s = MailService::open(path(), env.client);
  }
  EXPECT_TRUE(s->list_mailboxes().empty());
  ASSERT_TRUE(s->update_mailboxes([](std::vector<LocalMailbox>& l) { l.push_back(record("c", "u-1")); }));
  EXPECT_EQ(ids(load_mailboxes(path())), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids(s->list_mailboxes()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(kept_aside(path()).empty());

  // The same while saving, after another process wrote the file: the call fails,
  // the file stays as that process left it, and the next save takes it up.
  ASSERT_TRUE(first->remove_mailbox("a"));
  {
    NoFileHandlesLeft busy;
    ASSERT_TRUE(busy.exhausted());
    auto refused = s->update_mailboxes([](std::vector<LocalMailbox>& l) { l.push_back(record("d", "u-1")); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "INTERNAL");
  }
  EXPECT_EQ(ids(load_mailboxes(path())), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(kept_aside(path()).empty());
  // The next save writes "d" on what the file holds then.
  ASSERT_TRUE(s->remove_mailbox("nobody"));
  EXPECT_EQ(ids(load_mailboxes(path())), (std::vector<std::string>{"b", "c", "d"}));
}

// The signed-in account's id comes late: another account signed in while it was
// on its way. The late answer changes nothing: the new account's mailboxes and
// secrets stay, and the mail side stays on the new account.
TEST_F(MailServiceTest, ALateAccountAnswerForgetsNothingOfTheNewAccount) {
  auto s = service({record("b-1", "u-B"), record("b-2", "u-B")});
  std::promise<void> asked, release;
  auto released = release.get_future().share();
  server.on("GET", "/v1/me", [&asked, released](const RecordedRequest&) {
    asked.set_value();
    released.wait();
    return ScriptedAnswer{200, R"({"id":"u-A"})"};
  });
  Result<std::string> user = fail(AppError::make(codes::kInternal));
  std::thread asking([&] { user = asked_user_id(*s); });
  asked.get_future().wait();
  s->set_mail_user(env.client->current_server(), "u-B");  // account B's sign-in, told while A's answer is held
  release.set_value();
  asking.join();
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(*user, "u-B");
  EXPECT_EQ(s->current_mail_user(), "u-B");
  EXPECT_EQ(ids(s->list_mailboxes()), (std::vector<std::string>{"b-1", "b-2"}));
  EXPECT_EQ(ids(load_mailboxes(path())), (std::vector<std::string>{"b-1", "b-2"}));
  EXPECT_TRUE(has_secret("b-1"));
  EXPECT_TRUE(has_secret("b-2"));
  EXPECT_EQ(server.requests_to("GET", "/v1/me").size(), 1u);
}

// The same with a sign-out in between: the late answer is not taken, the question
// is asked again of the session now in force.
TEST_F(MailServiceTest, ALateAccountAnswerAfterASignOutIsAskedAgain) {
  auto s = service({record("b-1", "u-B")});
  std::promise<void> asked, release;
  auto released = release.get_future().share();
  int answers = 0;
  server.on("GET", "/v1/me", [&, released](const RecordedRequest&) {
    if (++answers > 1) return ScriptedAnswer{200, R"({"id":"u-B"})"};
    asked.set_value();
    released.wait();
    return ScriptedAnswer{200, R"({"id":"u-A"})"};
  });
  Result<std::string> user = fail(AppError::make(codes::kInternal));
  std::thread asking([&] { user = asked_user_id(*s); });
  asked.get_future().wait();
  s->clear_mail_user();  // signed out while A's answer is held
  release.set_value();
  asking.join();
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(*user, "u-B");
  EXPECT_EQ(answers, 2);
  EXPECT_TRUE(has_secret("b-1"));
  EXPECT_EQ(ids(load_mailboxes(path())), std::vector<std::string>{"b-1"});
}

// Two services over one folder, as a running program and the forget run of
// "--forget-this-pc" are: what the one forgot, the other's next save or renewal
// does not bring back, and a record the other added stays beside its own change.
TEST_F(MailServiceTest, AForgetElsewhereIsNotUndoneByTheNextSave) {
  const std::string renewed = R"({"provider":"google","refresh":"renewed"})";
  auto running = service({record("a", "u-1"), record("b", "u-1")});
  ASSERT_EQ(running->list_mailboxes().size(), 2u);
  auto forget_run = MailService::open(path(), env.client);
  ASSERT_TRUE(forget_run->forget_all_mailboxes());
  ASSERT_EQ(testing::read_file(path()), "[]");

  // A check of "a" renews its token: the record is gone, so its secret is not kept.
  auto stored = store_oauth_secret(*running, "a", renewed);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().code, "NOT_FOUND");
  EXPECT_FALSE(has_secret("a"));
  // A check of "b" fails (its secret is gone) and saves its error text.
  ASSERT_TRUE(running->update_mailboxes([](std::vector<LocalMailbox>& list) {
    for (auto& m : list) {
      if (m.id == "b") m.last_error = "The mailbox could not be checked.";
    }
  }));
  EXPECT_EQ(testing::read_file(path()), "[]");
  EXPECT_TRUE(running->list_mailboxes().empty());
  EXPECT_FALSE(has_secret("b"));

  // Changes on both sides: each one's change is kept.
  ASSERT_TRUE(running->update_mailboxes([](std::vector<LocalMailbox>& l) { l.push_back(record("c", "u-1")); }));
  ASSERT_TRUE(forget_run->update_mailboxes([](std::vector<LocalMailbox>& l) { l.push_back(record("d", "u-1")); }));
  ASSERT_TRUE(running->remove_mailbox("x"));
  EXPECT_EQ(ids(load_mailboxes(path())), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(ids(running->list_mailboxes()), (std::vector<std::string>{"c", "d"}));
}

// Forgetting every mailbox also removes the files that may still hold records:
// the copies kept aside from earlier unreadable files, and an unreadable
// "mail.json" whose records nobody knows. Nothing else in the folder is touched.
TEST_F(MailServiceTest, ForgetAllRemovesKeptAsideCopiesAndAnUnreadableFile) {
  const auto folder = path().parent_path();
  struct Case {
    const char* name;
    std::string mail_json;
    bool file_stays;  // as "[]"
  } cases[] = {
      {"an unreadable file and no record", "[{\"id\": \"lost\", \"address\": \"lost@example.org\"", false},
      {"a readable file with records", R"([{"id":"a","address":"a@example.org","provider":"gmx","method":"app_password","host":"imap.gmx.net","port":993}])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(folder);
    std::ofstream(path(), std::ios::binary) << c.mail_json;
    std::ofstream(folder / "mail.json.unreadable-20250304T050607Z", std::ios::binary) << "[{\"address\": \"old@example.org\"";
    std::ofstream(folder / "mail.json.unreadable-20250304T050607Z-2", std::ios::binary) << "x";
    std::ofstream(folder / "settings.json", std::ios::binary) << "{}";
    std::ofstream(folder / "mail.jsonl", std::ios::binary) << "not ours";
    auto s = MailService::open(path(), env.client);
    ASSERT_TRUE(s->forget_all_mailboxes());
    EXPECT_TRUE(kept_aside(path()).empty());
    if (c.file_stays) {
      EXPECT_EQ(testing::read_file(path()), "[]");
    } else {
      EXPECT_FALSE(std::filesystem::exists(path()));
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "settings.json"));
    EXPECT_TRUE(std::filesystem::exists(folder / "mail.jsonl"));
    // Forgetting again finds nothing left and succeeds.
    ASSERT_TRUE(s->forget_all_mailboxes());
    std::filesystem::remove_all(folder);
  }
}


// A change whose save failed ("mail.json" read-only for that one save) stays in
// memory and is written by the next save, on top of what the file holds by then:
// here another process forgot "b" in between, and "b" stays forgotten.
TEST_F(MailServiceTest, AChangeWhoseSaveFailedIsWrittenByTheNextSave) {
  struct Case {
    const char* name;
    std::function<Result<void>(MailService&)> change;
    std::vector<LocalMailbox> expected;  // the file at the end; "b" is forgotten elsewhere
  };
  auto checked = record("a", "u-1");
  checked.uid_validity = 7;
  checked.last_uid = 42;
  checked.last_scan_at = "2025-03-04T05:06:07+00:00";
  const Case cases[] = {
      {"a connect's new record",
       [](MailService& s) {
         return s.update_mailboxes([](std::vector<LocalMailbox>& l) { l.push_back(record("new", "u-1")); });
       },
       {record("a", "u-1"), record("new", "u-1")}},
      {"a check's resume point",
       [&](MailService& s) {
         return s.update_mailboxes([checked](std::vector<LocalMailbox>& l) {
           for (auto& m : l) {
             if (m.id == "a") m = checked;
           }
         });
       },
       {checked}},
      // Forgetting is taken back whole when its save fails: the record stays with its secret.
      {"a forgotten mailbox", [](MailService& s) { return s.remove_mailbox("a"); }, {record("a", "u-1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = service({record("a", "u-1"), record("b", "u-1")});
    std::filesystem::permissions(path(), std::filesystem::perms::owner_read);
    auto refused = c.change(*s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "INTERNAL");
    std::filesystem::permissions(path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(ids(load_mailboxes(path())), (std::vector<std::string>{"a", "b"}));

    ASSERT_TRUE(MailService::open(path(), env.client)->remove_mailbox("b"));
    ASSERT_TRUE(s->remove_mailbox("nobody"));
    EXPECT_EQ(load_mailboxes(path()), c.expected);
    EXPECT_EQ(s->list_mailboxes(), c.expected);
    // Written once: later saves do not apply it again.
    ASSERT_TRUE(MailService::open(path(), env.client)->update_mailboxes(
        [](std::vector<LocalMailbox>& l) { l.push_back(record("later", "u-1")); }));
    ASSERT_TRUE(s->remove_mailbox("nobody"));
    auto with_later = c.expected;
    with_later.push_back(record("later", "u-1"));
    EXPECT_EQ(load_mailboxes(path()), with_later);
  }
}

// What another process wrote is seen however alike the two files look: here it
// changed the file in place, with the same size, and put its time back.
TEST_F(MailServiceTest, AChangeElsewhereIsSeenWhateverTheFileLooksLike) {
  auto s = service({record("a", "u-1"), record("b", "u-1")});
  struct stat before {};
  ASSERT_EQ(::stat(path().c_str(), &before), 0);
  std::string text = testing::read_file(path());
  text.replace(text.find("\"a\""), 3, "\"z\"");
  {
    std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path().c_str(), times, 0), 0);
  ASSERT_TRUE(s->remove_mailbox("nobody"));
  EXPECT_EQ(ids(load_mailboxes(path())), (std::vector<std::string>{"z", "b"}));
  EXPECT_EQ(ids(s->list_mailboxes()), (std::vector<std::string>{"z", "b"}));
}

// The forget run of "--forget-this-pc" (a second service on the same folder)
// starts while the running program saves, after it read the file and before its
// new file takes the place of the old one. The forget run is never undone: no
// record comes back, neither at this save nor at the next.
TEST_F(MailServiceTest, AForgetRunDuringASaveIsNotUndone) {
  auto running = service({record("a", "u-1"), record("b", "u-1")});
  auto forget_run = MailService::open(path(), env.client);
  // Set when the forget run is done, or waits for this save.
  Gate go_on;
  Result<void> forgot = fail(AppError::make(codes::kInternal));
  std::thread forgetting;
  bool started = false;
  forget_run->set_file_seams_for_tests({.before_replace = {}, .lock_busy = [&] { go_on.open(); }});
  running->set_file_seams_for_tests({.before_replace =
                                         [&] {
                                           if (std::exchange(started, true)) return;
                                           forgetting = std::thread([&] {
                                             forgot = forget_run->forget_all_mailboxes();
                                             go_on.open();
                                           });
                                           EXPECT_TRUE(go_on.wait());
                                         },
                                     .lock_busy = {}});
  // A check of "a" ends and saves its error text.
  auto saved = running->update_mailboxes([](std::vector<LocalMailbox>& l) { l[0].last_error = "The last check failed."; });
  ASSERT_TRUE(started);
  forgetting.join();
  ASSERT_TRUE(forgot) << forgot.error();
  EXPECT_TRUE(saved) << saved.error();
  EXPECT_EQ(testing::read_file(path()), "[]");
  EXPECT_FALSE(has_secret("a"));
  EXPECT_FALSE(has_secret("b"));

  ASSERT_TRUE(running->remove_mailbox("nobody"));
  EXPECT_EQ(testing::read_file(path()), "[]");
  EXPECT_TRUE(running->list_mailboxes().empty());
}

}  // namespace
}  // namespace lomarin::mail
