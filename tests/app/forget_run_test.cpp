// The "--forget-this-pc" run over a profile on disk: what the page stored in its
// WebKit folders (the remembered sign-in address) is gone afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/run_app.hpp"
#include "platform/paths.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

namespace fs = std::filesystem;
using ::lomarin::testing::read_file;
using ::lomarin::testing::write_file_making_folders;


TEST(ForgetRun, RemovesThePagesStoredDataAndCaches) {
  testing::TempDir root;
  testing::ScopedEnv data_home("XDG_DATA_HOME", (root.path() / "data").string());
  testing::ScopedEnv cache_home("XDG_CACHE_HOME", (root.path() / "cache").string());
  // No credential store can be reached: those steps fail, and the run goes on.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root.path() / "no-bus").string());
  const fs::path app = root.path() / "data" / platform::kAppIdentifier;
  const fs::path cache = root.path() / "cache" / platform::kAppIdentifier;
  const fs::path storage = app / "webview" / "localstorage" / "lomarin_localhost_0.localstorage";
  write_file_making_folders(storage, "lomarin.lastEmail ana@example.org");
  write_file_making_folders(cache / "webview" / "WebKitCache" / "Version 16" / "salt", "cached");
  write_file_making_folders(app / "settings.json", R"({"apiBaseUrl":"https://api.lomarin.app"})");

  EXPECT_EQ(forget_this_pc(), kExitOk);

  EXPECT_FALSE(fs::exists(storage));
  EXPECT_FALSE(fs::exists(app / "webview"));
  EXPECT_FALSE(fs::exists(cache / "webview"));
  // The settings stay as they were: the forget run does not reset them.
  EXPECT_EQ(read_file(app / "settings.json"), R"({"apiBaseUrl":"https://api.lomarin.app"})");
}

}  // namespace
}  // namespace lomarin
