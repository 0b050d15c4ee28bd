// Where the program keeps its files on this desktop (XDG base directories).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace lomarin::platform {

inline constexpr const char* kAppIdentifier = "app.lomarin.desktop";

// $XDG_DATA_HOME, else $HOME/.local/share; none when neither can be resolved.
std::optional<std::filesystem::path> user_data_home();
// $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::filesystem::path> user_config_home();

// The application-data folder: user_data_home()/app.lomarin.desktop. Holds
// "settings.json" and "mail.json". Not created here.
std::optional<std::filesystem::path> app_data_dir();
// The log folder: app_data_dir()/logs.
std::optional<std::filesystem::path> log_dir();

// $XDG_CACHE_HOME, else $HOME/.cache.
std::optional<std::filesystem::path> user_cache_home();

// WebKit's folders for the page, used by this program alone: its data (the page's
// local storage among it) in app_data_dir()/webview, its caches in
// user_cache_home()/app.lomarin.desktop/webview. None when the base folder cannot
// be resolved. Not created here.
std::optional<std::filesystem::path> webview_data_dir();
std::optional<std::filesystem::path> webview_cache_dir();

// Deletes both WebKit folders with everything in them; a link found there is
// removed, never followed. A folder that is not there is no error. The error names
// each folder that stayed, with the reason.
Result<void, std::string> remove_webview_folders();

// Makes sure `dir` is a private folder of this user: creates it with mode 0700
// when missing, and refuses it unless it is a folder (not a link) owned by us with
// no access for anyone else. With `close_if_open` (only for a folder inside one
// that is ours alone), a folder of ours open to others is set to 0700 instead.
// Errors are descriptions.
Result<void, std::string> ensure_private_dir(const std::filesystem::path& dir, bool close_if_open = false);

// A folder of this user's alone for the files the program keeps while it runs (the
// tray icon's picture): $XDG_RUNTIME_DIR/app.lomarin.desktop when $XDG_RUNTIME_DIR
// is an absolute folder, else user_cache_home()/app.lomarin.desktop. Never in a
// shared temporary folder. Created (0700) when missing; a folder of ours there
// that others may enter is closed to 0700. Errors are descriptions.
Result<std::filesystem::path, std::string> private_runtime_dir();

}  // namespace lomarin::platform
