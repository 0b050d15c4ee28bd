#include "mail/mail_service.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "account/api_test_env.hpp"
#include "core/secret_store.hpp"
#include "mail/mail_check.hpp"
#include "mail/mail_commands.hpp"
#include "support/faulty_secret_backend.hpp"
#include "support/files.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"

namespace lomarin::mail {
namespace {

using testing::ApiTestEnv;
using testing::FaultySecretBackend;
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
  // An id nobody has: the file is written all the same.
  std::filesystem::remove(path());
  ASSERT_TRUE(s->remove_mailbox("nobody"));
  EXPECT_EQ(ids(load_mailboxes(path())), std::vector<std::string>{"b"});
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

TEST_F(MailServiceTest, ForgetAllStopsAtTheFirstFailure) {
  auto s = service({record("a", "u-1"), record("b", "u-1"), record("c", "u-1")});
  backend->fail_on(SecretOp::Remove, "mail:b", SecretFailure::NoStorageAccess);
  backend->fail_on(SecretOp::Read, "mail:b", SecretFailure::NoStorageAccess);
  EXPECT_FALSE(s->forget_all_mailboxes());
  EXPECT_EQ(ids(s->list_mailboxes()), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(has_secret("c"));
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
    kept.push_back(*moved);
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
  s->set_mail_user("u-B");
  EXPECT_EQ(ids(s->list_mailboxes()), (std::vector<std::string>{"orphan-listed", "b-1", "orphan-other"}));
  EXPECT_FALSE(has_secret("a-1"));
  EXPECT_EQ(s->find_mailbox("orphan-listed")->owner, "u-B");
  EXPECT_EQ(s->find_mailbox("orphan-other")->owner, std::nullopt);
  EXPECT_EQ(load_mailboxes(path()), s->list_mailboxes());
  EXPECT_EQ(local(*s).value.dump(),
            R"({"mailboxes":[{"id":"orphan-listed","lastError":null,"lastScanAt":null},{"id":"b-1","lastError":null,"lastScanAt":null}]})");
  // Setting nobody forgets nothing and shows nothing.
  s->set_mail_user(std::nullopt);
  EXPECT_EQ(s->list_mailboxes().size(), 3u);
  EXPECT_EQ(local(*s).value.dump(), R"({"mailboxes":[]})");
}

TEST_F(MailServiceTest, AdoptionDeferredWhenTheServiceFails) {
  server.on("GET", "/v1/connections", ScriptedAnswer{503, R"({"code":"SERVICE_UNAVAILABLE","retryable":true})"});
  auto s = service({record("o", std::nullopt)});
  LogCapture logs;
  s->set_mail_user("u-1");
  EXPECT_EQ(s->find_mailbox("o")->owner, std::nullopt);
  auto events = logs.events_named("mail.adoption_deferred");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["code"], "SERVICE_UNAVAILABLE");
  EXPECT_EQ(events[0]["level"], "INFO");
}

TEST_F(MailServiceTest, NoOrphansAsksNobody) {
  auto s = service({record("a", "u-1")});
  s->set_mail_user("u-1");
  EXPECT_TRUE(server.requests_to("GET", "/v1/connections").empty());
}

TEST_F(MailServiceTest, AdoptionDropsItsAnswerWhenTheUserChangedMeanwhile) {
  std::shared_ptr<MailService> s;
  server.on("GET", "/v1/connections", [&](const RecordedRequest&) {
    // The user signs out while the list is on its way.
    s->set_mail_user(std::nullopt);
    return ScriptedAnswer{200, R"({"mailboxes":[{"id":"o"}]})"};
  });
  s = service({record("o", std::nullopt)});
  s->set_mail_user("u-1");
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
  s->set_mail_user("u-B");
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
  s->set_mail_user("u-1");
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
