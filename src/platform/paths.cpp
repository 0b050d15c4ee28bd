/*
 * Resolves the user's data, config and cache folders from the XDG variables or HOME. It derives
 * the program's folders beneath them: logs, web view data and cache. It removes the two web view
 * folders, and creates or checks a private folder for runtime files. Each resolver returns none
 * when neither its variable nor HOME gives a usable base.
 */
#include "platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lomarin::platform {
namespace {

// The variable is used only if it holds an absolute path; otherwise HOME plus the suffix is used.
// XDG_DATA_HOME="rel" with HOME="/home/u" gives "/home/u/.local/share", and an empty HOME gives
// none.
std::optional<std::filesystem::path> from_env(const char* var, const char* home_suffix) {
  if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / home_suffix;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_data_home() { return from_env("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> user_config_home() { return from_env("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> user_cache_home() { return from_env("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> app_data_dir() {
  auto base = user_data_home();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> log_dir() {
  auto base = app_data_dir();
  if (!base) return std::nullopt;
  return *base / "logs";
}

std::optional<std::filesystem::path> webview_data_dir() {
  auto base = app_data_dir();
  if (!base) return std::nullopt;
  return *base / "webview";
}

std::optional<std::filesystem::path> webview_cache_dir() {
  auto base = user_cache_home();
  if (!base) return std::nullopt;
  // The cache lives under the cache home, not the data folder, so the two webview folders have
  // different parents.
  return *base / kAppIdentifier / "webview";
}

Result<void, std::string> remove_webview_folders() {
  std::string stayed;
  // An unresolved folder is skipped, and the second folder is still tried if the first fails; the
  // errors are joined with "; ".
  for (const auto& dir : {webview_data_dir(), webview_cache_dir()}) {
    if (!dir) continue;
    // remove_all takes a link for what it is and never descends through one.
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    // A folder that is already gone counts as removed.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      if (!stayed.empty()) stayed += "; ";
      stayed += dir->string() + ": " + ec.message();
    }
  }
  if (!stayed.empty()) return fail(std::move(stayed));
  return {};
}

Result<void, std::string> ensure_private_dir(const std::filesystem::path& dir, bool close_if_open) {
  // An existing entry is accepted here and checked below, so an existing file or link fails at the
  // next step.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create the private folder " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat does not follow a link, so a symlink at the path fails the directory test.
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail("cannot inspect the private folder " + dir.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return fail("the folder " + dir.string() + " is not a private folder of this user");
  }
  // Any group or other permission bit makes the folder count as open.
  if ((st.st_mode & 077) != 0) {
    if (!close_if_open) return fail("the folder " + dir.string() + " is not a private folder of this user");
    // Ours, but open to others (made by an earlier version): close it.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool closed = fd >= 0 && ::fchmod(fd, 0700) == 0;
    if (fd >= 0) ::close(fd);
    if (!closed) return fail("the folder " + dir.string() + " is not a private folder of this user");
  }
  return {};
}

Result<std::filesystem::path, std::string> private_runtime_dir() {
  std::optional<std::filesystem::path> base;
  std::error_code ec;
  // The runtime folder is used only if it is absolute and an existing directory; otherwise the
  // cache home is used.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    if (std::filesystem::is_directory(runtime, ec)) base = std::filesystem::path(runtime);
  }
  if (!base) {
    base = user_cache_home();
    if (!base) return fail(std::string("no folder for the program's own files: neither XDG_RUNTIME_DIR nor HOME is set"));
    std::filesystem::create_directories(*base, ec);  // a failure shows in the next step
  }
  auto dir = *base / kAppIdentifier;
  // Passes true, so an open folder owned by this user is tightened to 0700 instead of refused.
  LOMARIN_TRY(ensure_private_dir(dir, true));
  return dir;
}

}  // namespace lomarin::platform
