/*
 * Finds programs on PATH and starts one detached with a single argument, cut off from this
 * process's session, signal setup and descriptors; a background thread collects its exit status.
 */
#include "platform/executables.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace lomarin::platform {

// stat follows links, so a link to a regular file passes; access checks execute permission for
// this process.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  // An empty name or one containing a slash is never searched.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* raw = std::getenv("PATH");
  if (!raw) return std::nullopt;
  std::string_view rest(raw);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Only absolute folders are tried. For example, with PATH "/usr/bin::bin", only /usr/bin is
    // searched.
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

namespace {

// Each flag records whether its init succeeded, so the destructor destroys only what was made.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ok = false;
  bool actions_ok = false;
  SpawnAttributes() {
    attr_ok = posix_spawnattr_init(&attr) == 0;
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
  }
  ~SpawnAttributes() {
    if (attr_ok) posix_spawnattr_destroy(&attr);
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

Result<void, int> spawn_detached(const std::filesystem::path& executable, const std::string& argument) {
  SpawnAttributes sa;
  if (!sa.attr_ok || !sa.actions_ok) return fail(ENOMEM);
  // Its own session, so the browser outlives us and ignores our terminal; the
  // default signal mask and dispositions rather than ours; no descriptor of ours
  // beyond the standard three; no input from our terminal.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // POSIX_SPAWN_SETSID gives the child a new session. SETSIGMASK with the empty set unblocks every
  // signal, and SETSIGDEF with the full set resets every disposition to its default.
  int rc = posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&sa.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&sa.attr, &all);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&sa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Closes every descriptor from 3 up in the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);
  if (rc != 0) return fail(rc);

  std::string exe = executable.string();
  std::string arg = argument;
  // posix_spawn takes non-const char*, hence the copies; argv[0] is the executable's path.
  std::vector<char*> argv = {exe.data(), arg.data(), nullptr};
  pid_t pid = 0;
  rc = ::posix_spawn(&pid, exe.c_str(), &sa.actions, &sa.attr, argv.data(), environ);
  if (rc != 0) return fail(rc);

  // We never wait for the browser, but its exit status must still be collected.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace lomarin::platform
