#include "app/app_commands.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "account/api_client.hpp"
#include "app/app_state.hpp"
#include "core/secret_store.hpp"
#include "core/settings.hpp"
#include "mail/mail_service.hpp"
#include "platform/secret_backends.hpp"
#include "support/files.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

using testing::ScriptedAnswer;

class CountingMailboxes : public MailboxRecords {
 public:
  Result<void> forget_all_mailboxes() override {
    ++calls;
    if (failure) return fail(*failure);
    return {};
  }
  int calls = 0;
  std::optional<AppError> failure;
};

class RecordingMailUser : public MailUserControl {
 public:
  void clear_mail_user() override { calls.push_back(std::nullopt); }
  void set_mail_user(const ApiServer&, std::optional<std::string> id) override { calls.push_back(std::move(id)); }
  std::vector<std::optional<std::string>> calls;
};

// A credential store whose deletes fail.
class BrokenDeletes : public SecretBackend {
 public:
  Result<std::optional<std::string>, SecretFailure> read(std::string_view, std::string_view) override {
    return std::optional<std::string>{};
  }
  Result<void, SecretFailure> write(std::string_view, std::string_view, std::string_view) override {
    return {};
  }
  Result<void, SecretFailure> remove(std::string_view, std::string_view) override {
    return fail(SecretFailure::NoStorageAccess);
  }
  Result<std::vector<std::string>, SecretFailure> entry_names(std::string_view) override {
    return std::vector<std::string>{};
  }
};

// A loopback address where nobody listens, so that no test reaches a real server.
std::string dead_origin() {
  int port = 0;
  { testing::SilentServer gone; port = gone.port(); }
  return "http://127.0.0.1:" + std::to_string(port);
}

using ::lomarin::testing::read_file;

class ClearThisPc : public ::testing::Test {
 protected:
  void build(const std::string& stored_address, std::shared_ptr<SecretBackend> backend =
                                                    platform::make_memory_secret_backend()) {
    Settings s = default_settings();
    s.api_base_url = stored_address;
    s.keep_in_tray = true;
    s.motion = Motion::Reduced;
    s.notifications.canary = false;
    std::ofstream(dir.path() / "settings.json") << settings_file_text(s);
    state->settings = load_settings(dir.path() / "settings.json");
    secrets = std::make_shared<SecretStore>(std::move(backend));
    auto client = std::make_shared<ApiClient>(state->settings, secrets);
    state->api = client;
  }

  Reply run() {
    Invocation inv;
    inv.name = "clear_this_pc";
    CommandCall call(inv);
    ClearThisPcContext context{state->account_lock, state->settings.get(), state->api.get(), mail_user.get(),
                               mailboxes.get()};
    return cmd_clear_this_pc(call, context);
  }

  testing::TempDir dir;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<SecretStore> secrets;
  std::shared_ptr<RecordingMailUser> mail_user = std::make_shared<RecordingMailUser>();
  std::shared_ptr<CountingMailboxes> mailboxes = std::make_shared<CountingMailboxes>();
};

TEST_F(ClearThisPc, ForgetsEverythingButTheServerAddressEvenWhenTheServerIsUnreachable) {
  const std::string address = dead_origin();
  build(address + "/");
  const std::string here = state->api->refresh_entry_name();
  ASSERT_TRUE(secrets->secret_set(here, "r-here"));
  ASSERT_TRUE(secrets->secret_set("refresh:api.other.example:443", "r-other"));
  state->api->store_access_token("cached");

  for (int round = 0; round < 2; ++round) {
    Reply r = run();
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(r.value.is_null());
  }
  EXPECT_EQ(*secrets->secret_get(here), std::nullopt);
  EXPECT_EQ(*secrets->secret_get("refresh:api.other.example:443"), "r-other");
  EXPECT_EQ(state->api->get_access_token().error().code, "UNAUTHENTICATED");
  EXPECT_EQ(mailboxes->calls, 2);
  EXPECT_EQ(mail_user->calls.back(), std::nullopt);

  Settings expected = default_settings();
  expected.api_base_url = address;
  EXPECT_EQ(settings_snapshot(*state->settings), expected);
  EXPECT_EQ(read_file(dir.path() / "settings.json"), settings_file_text(expected));
  // The lock was released.
  EXPECT_TRUE(state->account_lock.try_lock());
  state->account_lock.unlock();
}

TEST_F(ClearThisPc, SignsOutAtTheServerFirst) {
  testing::HttpTestServer server;
  server.on("POST", "/v1/auth/logout", ScriptedAnswer{204, ""});
  build(server.origin());
  state->api->store_access_token("tok");
  ASSERT_TRUE(run().ok);
  auto logout = server.requests_to("POST", "/v1/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].header("authorization"), "Bearer tok");
  // Close the client's kept-alive connection before the server stops.
  state->api.reset();
}

TEST_F(ClearThisPc, StopsAtTheFirstFailingStepAndReleasesTheLock) {
  build(dead_origin(), std::make_shared<BrokenDeletes>());
  Reply r = run();
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "SECURE_STORAGE_UNAVAILABLE");
  EXPECT_EQ(mailboxes->calls, 0) << "later steps are not run";
  EXPECT_TRUE(settings_snapshot(*state->settings).keep_in_tray) << "settings untouched";
  EXPECT_TRUE(state->account_lock.try_lock());
  state->account_lock.unlock();
}

TEST_F(ClearThisPc, MailboxFailureKeepsTheSettings) {
  build(dead_origin());
  mailboxes->failure = AppError::make("INTERNAL");
  Reply r = run();
  EXPECT_EQ(r.value["code"], "INTERNAL");
  EXPECT_TRUE(settings_snapshot(*state->settings).keep_in_tray);
}

// With the real mail service: afterwards no file in the data folder holds a
// mailbox record, neither an unreadable "mail.json" nor the copies kept aside from
// earlier unreadable ones; the settings file stays.
TEST_F(ClearThisPc, LeavesNoFileHoldingMailboxRecords) {
  build(dead_origin());
  const auto mail_file = dir.path() / "mail.json";
  std::ofstream(mail_file, std::ios::binary) << R"([{"id":"m-1","address":"ana@example.org")";
  std::ofstream(dir.path() / "mail.json.unreadable-20250304T050607Z", std::ios::binary)
      << R"([{"id":"m-0","address":"old@example.org"}])";
  auto mail = mail::MailService::open(mail_file, state->api);
  ASSERT_TRUE(secrets->secret_set("mail:m-1", "app password"));

  Invocation inv;
  inv.name = "clear_this_pc";
  CommandCall call(inv);
  ClearThisPcContext context{state->account_lock, state->settings.get(), state->api.get(), mail.get(), mail.get()};
  Reply r = cmd_clear_this_pc(call, context);
  ASSERT_TRUE(r.ok) << r.value;

  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // The lock of "mail.json" stays (removing it would let two writers in at once); it
  // holds no record, only how often every mailbox was forgotten.
  EXPECT_EQ(left, (std::vector<std::string>{"mail.json.lock", "settings.json"}));
  EXPECT_EQ(read_file(dir.path() / "mail.json.lock"), "1");
  EXPECT_EQ(*secrets->secret_get("mail:m-1"), std::nullopt);
}

TEST(ForgetServerSecrets, DeletesOnlyTheCurrentServersEntry) {
  testing::TempDir dir;
  Settings s = default_settings();
  auto settings = std::make_shared<SettingsStore>(dir.path() / "settings.json", s);
  auto secrets = std::make_shared<SecretStore>(platform::make_memory_secret_backend());
  ApiClient client(settings, secrets);
  ASSERT_TRUE(secrets->secret_set("refresh:api.lomarin.app:443", "r"));
  ASSERT_TRUE(secrets->secret_set("refresh:localhost:8080", "keep"));
  EXPECT_TRUE(client.forget_server_secrets());
  EXPECT_TRUE(client.forget_server_secrets()) << "a missing entry is success";
  EXPECT_EQ(*secrets->secret_get("refresh:api.lomarin.app:443"), std::nullopt);
  EXPECT_EQ(*secrets->secret_get("refresh:localhost:8080"), "keep");
}

}  // namespace
}  // namespace lomarin
