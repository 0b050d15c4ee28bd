// The XDG autostart entry: its text (Exec quoting), where it lives, and
// enable / is_enabled / disable against a real folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/autostart.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace lomarin::platform {
namespace {

namespace fs = std::filesystem;

using ::lomarin::testing::read_file;

std::string exec_line(const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Exec=")) return line.substr(5);
  }
  return {};
}

TEST(Autostart, ExecArgumentQuoting) {
  struct Case {
    std::string arg;
    std::string expected;
  };
  const Case cases[] = {
      {"/usr/bin/lomarin", "/usr/bin/lomarin"},
      {"--minimized", "--minimized"},
      {"/opt/My Apps/lomarin", "\"/opt/My Apps/lomarin\""},
      // Inside quotes ", `, $ and \ get a backslash; the string escape then doubles
      // every backslash.
      {"/opt/a\"b/lomarin", "\"/opt/a\\\\\"b/lomarin\""},
      {"/opt/$HOME/lomarin", "\"/opt/\\\\$HOME/lomarin\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      // "%" would start a field code.
      {"/opt/100%/lomarin", "/opt/100%%/lomarin"},
      {"/opt/it's", "\"/opt/it's\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.arg), c.expected) << c.arg;
}

TEST(Autostart, EntryStartsTheProgramWithOnlyMinimized) {
  auto text = autostart_entry_text("/opt/Lomarin App/lomarin");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("[Desktop Entry]\n"));
  EXPECT_NE(text->find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text->find("\nName=Lomarin\n"), std::string::npos);
  EXPECT_EQ(exec_line(*text), "\"/opt/Lomarin App/lomarin\" --minimized");
  EXPECT_EQ(text->back(), '\n');
}

TEST(Autostart, PathsThatCannotBeWrittenAreRefused) {
  EXPECT_FALSE(autostart_entry_text("/opt/new\nline/lomarin"));
  EXPECT_FALSE(autostart_entry_text("/opt/tab\there"));
  EXPECT_FALSE(autostart_entry_text(""));
}

TEST(Autostart, EntryLivesInTheConfigHome) {
  testing::TempDir dir;
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(autostart_entry_path(), dir.path() / "autostart" / "app.lomarin.desktop.desktop");
  testing::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
  ASSERT_TRUE(autostart_entry_path());
  EXPECT_EQ(*autostart_entry_path(), fs::path(std::getenv("HOME")) / ".config" / "autostart" /
                                         "app.lomarin.desktop.desktop");
}

TEST(Autostart, EnableIsEnabledDisableRoundTrip) {
  testing::TempDir dir;
  const fs::path entry = dir.path() / "config" / "autostart" / "app.lomarin.desktop.desktop";
  ASSERT_TRUE(autostart_is_enabled(entry));
  EXPECT_FALSE(*autostart_is_enabled(entry));
  // Disabling what is not there is fine.
  EXPECT_TRUE(autostart_disable(entry));

  ASSERT_TRUE(autostart_enable(entry, "/usr/bin/lomarin"));  // creates the folders
  EXPECT_TRUE(*autostart_is_enabled(entry));
  EXPECT_EQ(exec_line(read_file(entry)), "/usr/bin/lomarin --minimized");

  // Enabling again rewrites the entry for the current program path.
  ASSERT_TRUE(autostart_enable(entry, "/opt/lomarin/lomarin"));
  EXPECT_EQ(exec_line(read_file(entry)), "/opt/lomarin/lomarin --minimized");

  ASSERT_TRUE(autostart_disable(entry));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(*autostart_is_enabled(entry));
}

TEST(Autostart, AnEntryTheDesktopTurnedOffIsOff) {
  testing::TempDir dir;
  const fs::path entry = dir.path() / "app.lomarin.desktop.desktop";
  const std::string head = "[Desktop Entry]\nType=Application\nName=Lomarin\nExec=/usr/bin/lomarin --minimized\n";
  struct Case {
    std::string extra;
    bool on;
  } cases[] = {
      {"", true},
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled=true\n", true},
      {"X-GNOME-Autostart-enabled=true\nHidden=true\n", false},
  };
  for (const auto& c : cases) {
    std::ofstream(entry) << head << c.extra;
    auto on = autostart_is_enabled(entry);
    ASSERT_TRUE(on) << c.extra;
    EXPECT_EQ(*on, c.on) << c.extra;
  }
  // Turning it on again writes an entry that is on.
  ASSERT_TRUE(autostart_enable(entry, "/usr/bin/lomarin"));
  EXPECT_TRUE(*autostart_is_enabled(entry));
}

TEST(Autostart, EnableReportsAFolderThatCannotBeCreated) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "autostart") << "a file where the folder should be";
  auto done = autostart_enable(dir.path() / "autostart" / "app.lomarin.desktop.desktop", "/usr/bin/lomarin");
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("autostart folder"), std::string::npos);
}

}  // namespace
}  // namespace lomarin::platform
