/*
 * Manages the XDG autostart entry. autostart_entry_text builds the file, with its Exec line quoted
 * by desktop_exec_argument. autostart_enable creates the folder and writes that text through
 * replace_file. autostart_is_enabled treats a present entry as on unless its keys turn it off, and
 * autostart_disable removes the entry.
 */
#include "platform/autostart.hpp"

#include <glib.h>

#include <cstring>
#include <optional>
#include <system_error>

#include "core/files.hpp"
#include "platform/paths.hpp"

namespace lomarin::platform {
namespace {

// Characters that make an Exec argument need quoting.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Only bytes below 0x20 and DEL are refused; bytes from 0x80 up pass.
bool writable_in_entry(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> autostart_entry_path() {
  auto config = user_config_home();
  if (!config) return std::nullopt;
  return *config / "autostart" / std::string(kAutostartFileName);
}

// Applies two layers. An empty argument, or one with a reserved character, is put in quotes, with
// a backslash added before each " ` $ and \. Then every backslash is doubled and every % is
// doubled. For example, a b\c becomes "a b\\c" and then "a b\\\\c".
std::string desktop_exec_argument(std::string_view arg) {
  std::string quoted;
  const bool needs_quotes = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) {
    quoted.push_back('"');
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
  } else {
    quoted.assign(arg);
  }
  // The string-value escape comes on top of the quoting, and "%" starts a field code.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '%') {
      out.append("%%");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> autostart_entry_text(const std::filesystem::path& executable) {
  const std::string exe = executable.string();
  // An empty path, or one with a control character, gives no entry.
  if (exe.empty() || !writable_in_entry(exe)) return std::nullopt;
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Lomarin\n"
      "Comment=Start Lomarin in the notification area\n"
      "Exec=";
  text.append(desktop_exec_argument(exe)).append(" ").append(desktop_exec_argument(kAutostartArgument));
  text.append(
      "\n"
      "Terminal=false\n"
      "StartupNotify=false\n"
      "X-GNOME-Autostart-enabled=true\n");
  return text;
}

Result<bool, std::string> autostart_is_enabled(const std::filesystem::path& entry) {
  std::error_code ec;
  // A missing entry means disabled, not a failure. symlink_status makes a link count as present
  // even when its target is missing.
  auto status = std::filesystem::symlink_status(entry, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail("cannot read the autostart entry: " + ec.message());
  if (!std::filesystem::exists(status)) return false;
  // The desktop turns an entry off without removing it: "Hidden=true" (the XDG
  // rule) or "X-GNOME-Autostart-enabled=false" (GNOME's switch). An entry that
  // cannot be read as a key file counts as present, as before.
  GKeyFile* keys = g_key_file_new();
  bool on = true;
  // When the file cannot be loaded, `on` stays true.
  if (g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // An absent key, or one that is not a boolean, gives nothing, so only an explicit value can
    // turn the entry off.
    auto flag = [keys](const char* key) -> std::optional<bool> {
      GError* error = nullptr;
      gboolean value = g_key_file_get_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, key, &error);
      if (error) {
        g_error_free(error);
        return std::nullopt;
      }
      return value != FALSE;
    };
    if (flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN) == true) on = false;
    if (flag("X-GNOME-Autostart-enabled") == false) on = false;
  }
  g_key_file_free(keys);
  return on;
}

Result<void, std::string> autostart_enable(const std::filesystem::path& entry, const std::filesystem::path& executable) {
  auto text = autostart_entry_text(executable);
  if (!text) return fail(std::string("the program's path cannot be written into an autostart entry"));
  std::error_code ec;
  // Succeeds when the folder already exists.
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec) return fail("cannot create the autostart folder: " + ec.message());
  auto written = replace_file(entry, *text, NewFileMode::Usual, TargetLink::Replace);
  if (!written) return fail("cannot write the autostart entry: " + std::string(std::strerror(written.error())));
  return {};
}

Result<void, std::string> autostart_disable(const std::filesystem::path& entry) {
  std::error_code ec;
  // An entry that is already gone counts as disabled.
  std::filesystem::remove(entry, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail("cannot remove the autostart entry: " + ec.message());
  return {};
}

}  // namespace lomarin::platform
