// Where the program keeps its files on this desktop (XDG base directories).
#pragma once

#include <filesystem>
#include <optional>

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

}  // namespace lomarin::platform
