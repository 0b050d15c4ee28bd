// The setup hook: what it builds from the settings and the arguments, the tray
// icon's visibility, its two failure points and that it writes nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "account/api_client.hpp"
#include "core/settings.hpp"
#include "app/setup_app.hpp"
#include "platform/paths.hpp"
#include "platform/secret_backends.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

namespace fs = std::filesystem;

class FakeTray : public TrayIcon {
 public:
  explicit FakeTray(std::vector<std::string>* journal, bool fail_visibility = false)
      : journal_(journal), fail_(fail_visibility) {}
  Result<void> set_visible(bool visible) override {
    journal_->push_back(visible ? "tray:visible" : "tray:hidden");
    if (fail_) return fail(AppError::make(codes::kInternal));
    return {};
  }

 private:
  std::vector<std::string>* journal_;
  bool fail_;
};

class SetupAppTest : public ::testing::Test {
 protected:
  testing::IsolatedHome home;
  std::vector<std::string> journal;

  fs::path data_dir() const { return *platform::app_data_dir(); }

  void write_settings(bool keep_in_tray) {
    Settings s = default_settings();
    s.keep_in_tray = keep_in_tray;
    fs::create_directories(data_dir());
    std::ofstream(data_dir() / "settings.json") << settings_file_text(s);
  }

  SetupServices services(std::vector<std::string> args, bool tray_fails = false, bool visibility_fails = false) {
    SetupServices s;
    s.args = std::move(args);
    s.secret_backend = [] { return platform::make_memory_secret_backend(); };
    s.start_logging = [this] { journal.push_back("logging"); };
    s.make_tray = [this, tray_fails, visibility_fails]() -> Result<std::shared_ptr<TrayIcon>, std::string> {
      journal.push_back("tray:create");
      if (tray_fails) return fail(std::string("cannot create the tray menu item \"quit\""));
      return std::shared_ptr<TrayIcon>(std::make_shared<FakeTray>(&journal, visibility_fails));
    };
    return s;
  }
};

TEST_F(SetupAppTest, KeepInTrayAndMinimizedStartHidden) {
  write_settings(true);
  testing::LogCapture log;
  auto state = setup_app(services({"/usr/bin/lomarin", "--minimized"}));
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE((*state)->started_minimized);
  EXPECT_EQ(journal, (std::vector<std::string>{"logging", "tray:create", "tray:visible"}));
  ASSERT_TRUE((*state)->settings);
  EXPECT_TRUE(settings_snapshot(*(*state)->settings).keep_in_tray);
  ASSERT_TRUE((*state)->api);
  EXPECT_EQ(&(*state)->api->settings(), (*state)->settings.get());  // one shared settings store
  EXPECT_TRUE((*state)->picture_jobs);
  auto started = log.events_named("app.started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["level"], "INFO");
  EXPECT_EQ(started[0]["fields"]["version"], "0.1.0");
}

TEST_F(SetupAppTest, StartedMinimizedTable) {
  struct Case {
    bool keep_in_tray;
    std::vector<std::string> args;
    bool minimized;
    const char* tray;
  };
  const Case cases[] = {
      {false, {"lomarin", "--minimized"}, false, "tray:hidden"},
      {true, {"lomarin"}, false, "tray:visible"},
      {true, {"--minimized"}, true, "tray:visible"},  // the program path counts too
      {true, {"lomarin", "--minimized=1"}, false, "tray:visible"},
  };
  for (const auto& c : cases) {
    journal.clear();
    write_settings(c.keep_in_tray);
    auto state = setup_app(services(c.args));
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)->started_minimized, c.minimized) << ::testing::PrintToString(c.args);
    EXPECT_EQ(journal.back(), c.tray);
  }
}

TEST_F(SetupAppTest, WritesNothingWithoutSettingsFile) {
  auto state = setup_app(services({"lomarin"}));
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(fs::exists(data_dir())) << "set-up must not create the application-data folder";
  EXPECT_FALSE(settings_snapshot(*(*state)->settings).keep_in_tray);
  EXPECT_EQ(journal.back(), "tray:hidden");
}

TEST_F(SetupAppTest, TrayFailuresFailSetUp) {
  auto no_tray = setup_app(services({"lomarin"}, true, false));
  ASSERT_FALSE(no_tray);
  EXPECT_EQ(no_tray.error(), "cannot create the tray menu item \"quit\"");

  auto no_visibility = setup_app(services({"lomarin"}, false, true));
  ASSERT_FALSE(no_visibility);
  EXPECT_FALSE(no_visibility.error().empty());
}

TEST_F(SetupAppTest, UnresolvableDataFolderFailsBeforeTheTray) {
  testing::ScopedEnv no_home("HOME", std::nullopt);
  testing::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  auto state = setup_app(services({"lomarin"}));
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().find("application data folder"), std::string::npos);
  EXPECT_EQ(journal, (std::vector<std::string>{"logging"}));  // logging ran first, nothing after the failure
}

}  // namespace
}  // namespace lomarin
