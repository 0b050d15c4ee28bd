// The mail service in the application: built by the setup hook from "mail.json",
// reached by the other parts through its seams, and its commands in the table.
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.hpp"
#include "app/setup_app.hpp"
#include "mail/mail_records.hpp"
#include "platform/paths.hpp"
#include "platform/secret_backends.hpp"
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
  EXPECT_EQ(st.mail_user.get(), static_cast<MailUserControl*>(st.mail.get()));
  EXPECT_EQ(st.mailboxes.get(), static_cast<MailboxRecords*>(st.mail.get()));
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
  for (const char* name : {"mail_presets", "mail_local", "mail_forget"}) {
    ASSERT_NE(find(name), nullptr) << name;
    EXPECT_EQ(find(name)->runs_on, RunsOn::UiThread) << name;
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

}  // namespace
}  // namespace lomarin
