// The mail service in the application: built by the setup hook from "mail.json",
// reached by the other parts through its seams, and its commands in the table.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "app/command_table.hpp"
#include "app/setup_app.hpp"
#include "mail/mail_records.hpp"
#include "platform/paths.hpp"
#include "platform/secret_backends.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

class NoTray : public TrayIcon {
 public:
  Result<void> set_visible(bool) override { return {}; }
};

TEST(MailWiring, SetupBuildsTheServiceFromTheFileAndConnectsItsSeams) {
  testing::IsolatedHome home;
  const auto folder = *platform::app_data_dir();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "mail.json")
      << R"([{"id":"mb-1","owner":"u-1","address":"a@b.example","provider":"gmx","method":"app_password","host":"imap.gmx.net","port":993}])";
  SetupServices s;
  s.secret_backend = [] { return platform::make_memory_secret_backend(); };
  s.make_tray = []() -> Result<std::shared_ptr<TrayIcon>, std::string> {
    return std::shared_ptr<TrayIcon>(std::make_shared<NoTray>());
  };
  auto state = setup_app(std::move(s));
  ASSERT_TRUE(state) << state.error();
  auto& st = **state;
  ASSERT_TRUE(st.mail);
  EXPECT_EQ(st.mail->list_mailboxes().size(), 1u);
  EXPECT_EQ(st.mail->path(), folder / "mail.json");
}

TEST(MailWiring, CommandsRunWhereTheTableSaysAndNeedTheState) {
  auto slot = std::make_shared<StateSlot>();
  auto table = app_command_table(slot);
  auto find = [&](std::string_view name) -> const CommandSpec* {
    for (const auto& c : table) {
      if (c.name == name) return &c;
    }
    return nullptr;
  };
  for (const char* name : {"mail_presets", "mail_local"}) {
    ASSERT_NE(find(name), nullptr) << name;
    EXPECT_EQ(find(name)->runs_on, RunsOn::UiThread) << name;
  }
  // Forgetting removes a keyring entry, which may raise the desktop's unlock
  // prompt: never on the window's thread, never on a thread the others need.
  ASSERT_NE(find("mail_forget"), nullptr);
  EXPECT_EQ(find("mail_forget")->runs_on, RunsOn::Keyring);
  // A connect may wait on the user in the browser, a check holds the check lock
  // across the network: neither may hold a pool thread meanwhile.
  for (const char* name : {"mail_connect", "mail_scan"}) {
    ASSERT_NE(find(name), nullptr) << name;
    EXPECT_EQ(find(name)->runs_on, RunsOn::OwnThread) << name;
  }
  Invocation inv;
  inv.name = "mail_local";
  CommandCall call(inv);
  Reply before = find("mail_local")->body(call);
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.value, state_not_managed("mail_local"));

  Invocation presets;
  presets.name = "mail_presets";
  CommandCall presets_call(presets);
  Reply p = find("mail_presets")->body(presets_call);
  ASSERT_TRUE(p.ok) << "needs no state";
  EXPECT_EQ(p.value["presets"].size(), 8u);

  testing::TempDir dir;
  auto state = std::make_shared<AppState>();
  state->mail = std::make_shared<mail::MailService>(dir.path() / "mail.json", std::vector<mail::LocalMailbox>{},
                                                    nullptr);
  slot->set(state);
  Reply after = find("mail_local")->body(call);
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.value.dump(), R"({"mailboxes":[]})");
}

// A keyring whose removals wait on an unlock prompt until the test answers it.
class PromptingBackend : public SecretBackend {
 public:
  PromptingBackend() : inner_(platform::make_memory_secret_backend()) {}
  Result<std::optional<std::string>, SecretFailure> read(std::string_view service, std::string_view name) override {
    return inner_->read(service, name);
  }
  Result<void, SecretFailure> write(std::string_view service, std::string_view name, std::string_view value) override {
    return inner_->write(service, name, value);
  }
  Result<void, SecretFailure> remove(std::string_view service, std::string_view name) override {
    std::unique_lock lock(mutex_);
    prompting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return answered_; });
    return inner_->remove(service, name);
  }
  Result<std::vector<std::string>, SecretFailure> entry_names(std::string_view service) override {
    return inner_->entry_names(service);
  }
  bool prompting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return prompting_; });
  }
  void answer() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<SecretBackend> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool prompting_ = false;
  bool answered_ = false;
};

TEST(MailWiring, ForgettingAMailboxWhileTheKeyringPromptsLeavesTheWindowsThreadFree) {
  testing::IsolatedHome home;
  const auto folder = *platform::app_data_dir();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "mail.json")
      << R"([{"id":"mb-1","owner":"u-1","address":"a@b.example","provider":"gmx","method":"app_password","host":"imap.gmx.net","port":993}])";
  auto keyring = std::make_shared<PromptingBackend>();
  Runtime runtime;
  SetupServices s;
  s.secret_backend = [keyring] { return keyring; };
  s.make_tray = []() -> Result<std::shared_ptr<TrayIcon>, std::string> {
    return std::shared_ptr<TrayIcon>(std::make_shared<NoTray>());
  };
  s.runtime = &runtime;
  auto state = setup_app(std::move(s));
  ASSERT_TRUE(state) << state.error();
  AppDispatcher dispatcher(runtime);
  dispatcher.manage(*state);

  // This thread stands for the UI thread.
  auto forgot = std::make_shared<testing::RecordingResponder>();
  auto dispatched = std::async(std::launch::async, [&] {
    return dispatcher.dispatch({"mail_forget", {{"mailboxId", "mb-1"}}, "main", true, forgot});
  });
  ASSERT_TRUE(keyring->prompting());
  const bool returned = dispatched.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The window's other commands still answer while the prompt is open.
  auto local = std::make_shared<testing::RecordingResponder>();
  if (returned) {
    EXPECT_TRUE(dispatcher.dispatch({"mail_local", Json::object(), "main", true, local}));
  }
  keyring->answer();
  ASSERT_TRUE(returned) << "mail_forget waited for the keyring on the dispatching thread";
  EXPECT_TRUE(dispatched.get());
  EXPECT_TRUE(local->wait().ok);
  testing::Answer a = forgot->wait();
  EXPECT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.text, "null");
  EXPECT_TRUE((*state)->mail->list_mailboxes().empty());
  dispatcher.manage(nullptr);
  state->reset();
  runtime.join();
}

}  // namespace
}  // namespace lomarin
