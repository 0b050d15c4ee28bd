// settings_get and settings_update through the dispatcher, with small stand-ins for
// the tray icon, the mail service's user and the API client's session.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/app_commands.hpp"
#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "core/settings.hpp"
#include "support/files.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

namespace fs = std::filesystem;

using ::lomarin::testing::read_file;

class FakeTray : public TrayIcon {
 public:
  Result<void> set_visible(bool visible) override {
    std::lock_guard lock(mutex);
    calls.push_back(visible);
    if (failing) return fail(AppError::make("INTERNAL"));
    return {};
  }
  std::mutex mutex;
  std::vector<bool> calls;
  bool failing = false;
};

class FakeMailUser : public MailUserControl {
 public:
  void clear_mail_user() override {
    std::lock_guard lock(mutex);
    calls.push_back(std::nullopt);
  }
  void set_mail_user(const ApiServer&, std::optional<std::string> user_id) override {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(user_id));
  }
  std::mutex mutex;
  std::vector<std::optional<std::string>> calls;
};

// Records which server was in force each time the session was cleared.
class FakeSession : public SessionControl {
 public:
  explicit FakeSession(std::shared_ptr<SettingsStore> store) : store_(std::move(store)) {}
  Result<void> clear_session() override {
    std::lock_guard lock(mutex);
    cleared_for.push_back(effective_api_base_url(*store_).origin());
    if (failure) return fail(*failure);
    return {};
  }
  Result<void> sign_out() override { return {}; }
  Result<void> forget_server_secrets() override { return {}; }
  std::mutex mutex;
  std::vector<std::string> cleared_for;
  std::optional<AppError> failure;

 private:
  std::shared_ptr<SettingsStore> store_;
};

Json settings_json(const std::string& address, bool keep_in_tray = false) {
  return Json::object({{"apiBaseUrl", address},
                       {"motion", "reduced"},
                       {"keepInTray", keep_in_tray},
                       {"notifications", Json::object({{"watch", true}, {"canary", false}, {"mailSecurity", true}})}});
}

class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override { start_with(std::nullopt); }

  // Builds the state from a "settings.json" holding `file_text` (none when nullopt).
  void start_with(const std::optional<std::string>& file_text) {
    if (file_text) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary | std::ios::trunc) << *file_text;
    }
    state = std::make_shared<AppState>();
    state->settings = load_settings(path);
    tray = std::make_shared<FakeTray>();
    mail_user = std::make_shared<FakeMailUser>();
    session = std::make_shared<FakeSession>(state->settings);
    context = SettingsContext{state->settings.get(), tray.get(), session.get(), mail_user.get()};
  }

  testing::Answer call(const std::string& name, Json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    EXPECT_TRUE(dispatcher.dispatch(Invocation{name, std::move(args), "main", true, responder}));
    auto answer = responder->wait();
    EXPECT_EQ(responder->answers(), 1);
    return answer;
  }

  testing::TempDir dir;
  fs::path path = dir.path() / "app" / "settings.json";
  Runtime runtime{2, 2};
  // The two bodies over this test's state and context, where the program's table runs them.
  Dispatcher dispatcher{runtime,
                        {{"settings_get", RunsOn::UiThread, [this](CommandCall& c) { return cmd_settings_get(c, *state); }},
                         {"settings_update", RunsOn::Keyring,
                          [this](CommandCall& c) { return cmd_settings_update(c, context); }}}};
  std::shared_ptr<AppState> state;
  SettingsContext context;
  std::shared_ptr<FakeTray> tray;
  std::shared_ptr<FakeMailUser> mail_user;
  std::shared_ptr<FakeSession> session;
};

TEST_F(SettingsCommands, GetRepliesTheCurrentSettingsCompactly) {
  auto r = call("settings_get", Json::object());
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.text,
            R"({"apiBaseUrl":"https://api.lomarin.app","motion":"system","keepInTray":false,)"
            R"("notifications":{"watch":true,"canary":true,"mailSecurity":true}})");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(SettingsCommands, AddressChangeClearsTheNewServersSessionAndTheMailUser) {
  auto r = call("settings_update", Json::object({{"settings", settings_json(" HTTPS://Example.com:443/ ", true)}}));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.text,
            R"({"apiBaseUrl":"https://example.com","motion":"reduced","keepInTray":true,)"
            R"("notifications":{"watch":true,"canary":false,"mailSecurity":true}})");
  EXPECT_EQ(settings_to_json(settings_snapshot(*state->settings)), r.value);
  EXPECT_EQ(read_file(path), settings_file_text(settings_snapshot(*state->settings)));

  EXPECT_EQ(mail_user->calls, (std::vector<std::optional<std::string>>{std::nullopt}));
  // The session cleared is the one of the server now in force.
  EXPECT_EQ(session->cleared_for, std::vector<std::string>{"https://example.com"});
  EXPECT_EQ(tray->calls, std::vector<bool>{true});

  // get sees what update saved.
  auto got = call("settings_get", Json::object());
  EXPECT_EQ(got.text, r.text);
}

TEST_F(SettingsCommands, UnchangedAddressLeavesSessionAndMailUserAlone) {
  auto r = call("settings_update", Json::object({{"settings", settings_json("https://api.lomarin.app")}}));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["motion"], "reduced");
  EXPECT_TRUE(mail_user->calls.empty());
  EXPECT_TRUE(session->cleared_for.empty());
}

TEST_F(SettingsCommands, SameServerWrittenDifferentlyInTheFileCountsAsAChange) {
  start_with(R"({"apiBaseUrl":"https://example.com/","motion":"system"})");
  ASSERT_EQ(settings_snapshot(*state->settings).api_base_url, "https://example.com/");

  auto r = call("settings_update", Json::object({{"settings", settings_json("https://example.com")}}));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["apiBaseUrl"], "https://example.com");
  EXPECT_EQ(session->cleared_for, std::vector<std::string>{"https://example.com"});
  EXPECT_EQ(mail_user->calls.size(), 1u);
}

TEST_F(SettingsCommands, TrayFollowsKeepInTrayAndItsFailureIsIgnored) {
  for (bool keep : {true, false, true}) {
    auto r = call("settings_update", Json::object({{"settings", settings_json("https://api.lomarin.app", keep)}}));
    ASSERT_TRUE(r.ok) << r.value;
  }
  EXPECT_EQ(tray->calls, (std::vector<bool>{true, false, true}));

  tray->failing = true;
  auto r = call("settings_update", Json::object({{"settings", settings_json("https://api.lomarin.app", false)}}));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_FALSE(settings_snapshot(*state->settings).keep_in_tray);
}

TEST_F(SettingsCommands, SessionClearFailureRejectsButTheSettingsStaySaved) {
  AppError failure = AppError::make("SECURE_STORAGE_UNAVAILABLE");
  session->failure = failure;
  auto r = call("settings_update", Json::object({{"settings", settings_json("https://example.org", true)}}));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value, error_to_json(failure));
  EXPECT_EQ(settings_snapshot(*state->settings).api_base_url, "https://example.org");
  EXPECT_EQ(settings_snapshot(*load_settings(path)).api_base_url, "https://example.org");
  EXPECT_EQ(tray->calls, std::vector<bool>{true});
}

TEST_F(SettingsCommands, RefusedAddressRejectsAndTouchesNothing) {
  auto r = call("settings_update", Json::object({{"settings", settings_json("http://example.com", true)}}));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value.dump(),
            R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"apiBaseUrl","code":"invalid_server_address"}]})");
  EXPECT_EQ(settings_snapshot(*state->settings), default_settings());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(tray->calls.empty());
  EXPECT_TRUE(mail_user->calls.empty());
  EXPECT_TRUE(session->cleared_for.empty());
}

TEST_F(SettingsCommands, FailedWriteIsInternalAndChangesNothing) {
  fs::create_directories(dir.path());
  std::ofstream(dir.path() / "app", std::ios::binary) << "a file where the folder should be";
  auto r = call("settings_update", Json::object({{"settings", settings_json("https://example.org", true)}}));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value.dump(), R"({"code":"INTERNAL","retryable":false})");
  EXPECT_EQ(settings_snapshot(*state->settings), default_settings());
  EXPECT_TRUE(tray->calls.empty());
  EXPECT_TRUE(session->cleared_for.empty());
}

TEST_F(SettingsCommands, DecodingFailuresRejectWithTheArgumentText) {
  const std::string prefix = "invalid args `settings` for command `settings_update`: ";
  struct Case {
    Json args;
    std::string text;
  } cases[] = {
      {Json::object(), prefix + "command settings_update missing required key settings"},
      {Json::object({{"settings", nullptr}}), prefix + "invalid type: null, expected a map or a sequence"},
      {Json::object({{"settings", Json::object({{"apiBaseUrl", "https://example.org"}, {"motion", "slow"}})}}),
       prefix + "unknown variant \"slow\", expected `system` or `reduced`"},
      {Json::object({{"settings", Json::object({{"apiBaseUrl", "https://example.org"}})}}),
       prefix + "missing field `motion`"},
  };
  for (const auto& c : cases) {
    auto r = call("settings_update", c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value, Json(c.text)) << c.args.dump();
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(tray->calls.empty());
}

TEST_F(SettingsCommands, PositionalSettingsAreAccepted) {
  auto r = call("settings_update",
                Json::object({{"settings", Json::array({"https://example.org", "system", true})}}));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["apiBaseUrl"], "https://example.org");
  EXPECT_EQ(r.value["keepInTray"], true);
  EXPECT_EQ(r.value["notifications"], Json::object({{"watch", true}, {"canary", true}, {"mailSecurity", true}}));
}

TEST_F(SettingsCommands, MissingSeamsAreSkipped) {
  context.tray = nullptr;
  context.mail_user = nullptr;
  context.session = nullptr;
  auto r = call("settings_update", Json::object({{"settings", settings_json("https://example.org", true)}}));
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(settings_snapshot(*state->settings).api_base_url, "https://example.org");
  EXPECT_TRUE(tray->calls.empty());
  EXPECT_TRUE(session->cleared_for.empty());
}

TEST(SettingsCommandTable, RegisteredWhereTheyRun) {
  Runtime runtime{1, 1};
  AppDispatcher dispatcher{runtime};
  const CommandSpec* get = dispatcher.find("settings_get");
  const CommandSpec* update = dispatcher.find("settings_update");
  ASSERT_NE(get, nullptr);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(get->runs_on, RunsOn::UiThread);
  EXPECT_EQ(update->runs_on, RunsOn::Keyring);
}

}  // namespace
}  // namespace lomarin
