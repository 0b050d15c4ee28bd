// Starting the program with the desktop session: an XDG autostart entry in
// $XDG_CONFIG_HOME/autostart that runs the program with the single argument
// "--minimized". The entry is the whole state: enabled means it exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lomarin::platform {

inline constexpr std::string_view kAutostartFileName = "app.lomarin.desktop.desktop";
inline constexpr std::string_view kAutostartArgument = "--minimized";

// $XDG_CONFIG_HOME/autostart/app.lomarin.desktop.desktop; none without a config home.
std::optional<std::filesystem::path> autostart_entry_path();

// One argument of an Exec line, quoted by the desktop-entry rules and escaped for
// a string value (reserved characters quoted, "%" doubled, backslashes doubled).
std::string desktop_exec_argument(std::string_view arg);

// The entry's text for the program at `executable`. None when the path cannot be
// written into an entry (a line break or a control character in it).
std::optional<std::string> autostart_entry_text(const std::filesystem::path& executable);

// The failures are short descriptions for the page.
Result<bool, std::string> autostart_is_enabled(const std::filesystem::path& entry);
Result<void, std::string> autostart_enable(const std::filesystem::path& entry, const std::filesystem::path& executable);
Result<void, std::string> autostart_disable(const std::filesystem::path& entry);

}  // namespace lomarin::platform
