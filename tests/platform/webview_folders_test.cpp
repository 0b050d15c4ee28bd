// WebKit's folders for the page: where they are, and deleting them without
// touching anything beside them or anything a link inside them points at.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace lomarin::platform {
namespace {

namespace fs = std::filesystem;
using ::lomarin::testing::read_file;
using ::lomarin::testing::write_file_making_folders;


// A profile as a run of the program leaves it: the page's local storage and its
// caches, beside the program's own files.
struct Profile {
  ::lomarin::testing::TempDir root;
  ::lomarin::testing::ScopedEnv data_home{"XDG_DATA_HOME", (root.path() / "data").string()};
  ::lomarin::testing::ScopedEnv cache_home{"XDG_CACHE_HOME", (root.path() / "cache").string()};
  fs::path app = root.path() / "data" / kAppIdentifier;
  fs::path cache = root.path() / "cache" / kAppIdentifier;

  Profile() {
    write_file_making_folders(app / "webview" / "localstorage" / "lomarin_localhost_0.localstorage", "lomarin.lastEmail=ana@example.org");
    write_file_making_folders(app / "webview" / "databases" / "indexeddb" / "v1" / "x", "y");
    write_file_making_folders(cache / "webview" / "WebKitCache" / "Version 16" / "Records" / "r", "cached");
    write_file_making_folders(app / "settings.json", "{}");
    write_file_making_folders(app / "mail.json", "[]");
    write_file_making_folders(app / "logs" / "lomarin.log.2026-01-01", "{}\n");
    write_file_making_folders(cache / "tray" / "icon.png", "png");
  }
};

TEST(WebviewFolders, AreTheDataAndCacheFoldersWebviewFolders) {
  Profile p;
  EXPECT_EQ(webview_data_dir(), p.app / "webview");
  EXPECT_EQ(webview_cache_dir(), p.cache / "webview");
}

TEST(WebviewFolders, RemovingThemTakesThePagesStorageAndNothingElse) {
  Profile p;
  ASSERT_TRUE(remove_webview_folders());
  EXPECT_FALSE(fs::exists(p.app / "webview"));
  EXPECT_FALSE(fs::exists(p.cache / "webview"));
  for (const auto& kept : {p.app / "settings.json", p.app / "mail.json", p.app / "logs" / "lomarin.log.2026-01-01",
                           p.cache / "tray" / "icon.png"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  // Again, with nothing left to remove: still no error, nothing created.
  ASSERT_TRUE(remove_webview_folders());
  EXPECT_FALSE(fs::exists(p.app / "webview"));
}

TEST(WebviewFolders, ALinkThereIsRemovedNotFollowed) {
  Profile p;
  ::lomarin::testing::TempDir elsewhere;
  write_file_making_folders(elsewhere.path() / "keep.txt", "not ours");
  // A link inside the data folder, and a cache folder that is itself a link.
  fs::create_directory_symlink(elsewhere.path(), p.app / "webview" / "localstorage" / "linked");
  fs::remove_all(p.cache / "webview");
  fs::create_directory_symlink(elsewhere.path(), p.cache / "webview");

  ASSERT_TRUE(remove_webview_folders());
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.app / "webview")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(p.cache / "webview")));
  EXPECT_EQ(read_file(elsewhere.path() / "keep.txt"), "not ours");
}

TEST(WebviewFolders, NoFoldersAtAllIsNoError) {
  ::lomarin::testing::TempDir root;
  ::lomarin::testing::ScopedEnv data_home("XDG_DATA_HOME", (root.path() / "data").string());
  ::lomarin::testing::ScopedEnv cache_home("XDG_CACHE_HOME", (root.path() / "cache").string());
  ASSERT_TRUE(remove_webview_folders());
  EXPECT_FALSE(fs::exists(root.path() / "data"));
  EXPECT_FALSE(fs::exists(root.path() / "cache"));
}

}  // namespace
}  // namespace lomarin::platform
