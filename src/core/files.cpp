#include "core/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>

namespace lomarin {
namespace {

// Closes a descriptor and removes its file unless disarmed.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor, reporting a failed close (which may mean lost data).
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  void keep() { path_.clear(); }

 private:
  int fd_;
  std::filesystem::path path_;
};

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
  std::filesystem::path dir = target.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

// The rule the kernel applies to links when it is set to protect them
// (fs.protected_symlinks): in a sticky folder anyone may write to, such as /tmp,
// anyone can plant a link, so one is followed only when it is ours or belongs to
// the folder's owner. Applied here whatever the system's setting, since the link is
// read by this program and not followed by the kernel.
bool may_follow_link(const std::filesystem::path& link, const struct stat& link_st) {
  struct stat dir {};
  if (::stat(folder_of(link).c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  return !shared || link_st.st_uid == ::geteuid() || link_st.st_uid == dir.st_uid;
}

// The file a name leads to: the links at the name followed one at a time, as
// open(2) would follow them (the folders on the way are left to the kernel). A
// link that may not be followed is EACCES; too many links, ELOOP.
Result<std::filesystem::path, int> resolve_link(const std::filesystem::path& target) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  std::filesystem::path at = target;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (!may_follow_link(at, st)) return fail(EACCES);
    std::error_code ec;
    const std::filesystem::path to = std::filesystem::read_symlink(at, ec);
    if (ec) return fail(ec.value());
    at = to.is_absolute() ? to : folder_of(at) / to;
  }
  return fail(ELOOP);
}

// Temporary files are named "." + the target's name (at most 200 bytes) + "." +
// eight lower-case hex digits + ".tmp".
constexpr std::size_t kTempSuffixDigits = 8;
constexpr std::string_view kTempExtension = ".tmp";

std::string temp_prefix(const std::filesystem::path& target) {
  std::string base = target.filename().string();
  if (base.size() > 200) base.resize(200);
  return "." + base + ".";
}

bool is_temp_name_of(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTempSuffixDigits + kTempExtension.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(kTempExtension)) return false;
  for (char c : name.substr(prefix.size(), kTempSuffixDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes what an earlier write of `target` left when its process died between
// creating its temporary file and renaming it: regular files of ours, named as our
// temporary files for this target, untouched for longer than any write takes. A
// write still in progress (ours or another process's) is younger than that.
void remove_stale_temp_files(const std::filesystem::path& target) {
  constexpr std::int64_t kStaleAfterSeconds = 3600;
  const std::string prefix = temp_prefix(target);
  const int dfd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return;
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temp_name_of(entry->d_name, prefix)) continue;
    struct stat st {};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - static_cast<std::int64_t>(st.st_mtim.tv_sec) < kStaleAfterSeconds) continue;
    ::unlinkat(dfd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// Creates a fresh file beside `target` that nobody else has opened.
Result<TempFile, int> create_temp_beside(const std::filesystem::path& target, mode_t create_mode) {
  const std::filesystem::path dir = folder_of(target);
  const std::string prefix = temp_prefix(target);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    std::filesystem::path candidate = dir / (prefix + suffix + std::string(kTempExtension));
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
    if (fd >= 0) return TempFile(fd, candidate);
    if (errno != EEXIST) return fail(errno);
  }
  return fail(EEXIST);
}

}  // namespace

Result<std::string, int> read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so that a pipe or a device at the name cannot hang the reader
  // before it sees what it has opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(errno);
  struct stat st {};
  const int refused = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (refused != 0) {
    ::close(fd);
    return fail(refused);
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return fail(EFBIG);
  }
  // Reads one byte past the limit at most, to notice a file that grew.
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const std::size_t room = max_bytes - out.size() + 1;
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return fail(EFBIG);
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<mode_t> umask_from_status(std::string_view status) {
  constexpr std::string_view kKey = "\nUmask:";
  const auto at = status.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + kKey.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  mode_t mask = 0;
  std::size_t digits = 0;
  for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '7'; ++digits) {
    if (digits == 4) return std::nullopt;
    mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(rest[digits] - '0'));
  }
  if (digits == 0 || (digits < rest.size() && rest[digits] != '\n')) return std::nullopt;
  return mask & 0777;
}

mode_t usual_new_file_mode() {
  // Setting the mask to read it back would leave it open for a moment to every
  // other thread creating a file, so it is only read.
  if (auto status = read_file_bounded("/proc/self/status", 64 * 1024)) {
    if (auto mask = umask_from_status(*status)) return 0666 & ~*mask;
  }
  return 0600;
}

Result<void, int> replace_file(const std::filesystem::path& target_in, std::string_view bytes, NewFileMode mode,
                               TargetLink link, const ReplaceCheck& may_replace) {
  if (target_in.empty() || !target_in.has_filename()) return fail(EISDIR);
  std::filesystem::path target = target_in;
  if (link == TargetLink::Follow) {
    auto resolved = resolve_link(target_in);
    if (!resolved) return fail(resolved.error());
    target = std::move(*resolved);
  }

  std::optional<mode_t> existing_mode;
  bool replaces_others = false;
  struct stat st {};
  // A link that is replaced is looked at itself: it is not the file.
  const int looked = link == TargetLink::Follow ? ::stat(target.c_str(), &st) : ::lstat(target.c_str(), &st);
  if (looked == 0) {
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (S_ISREG(st.st_mode)) {
      if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) return fail(EACCES);
      // Only a file of ours lends its bits: someone else's file, open to everyone,
      // would open what we write to everyone too.
      if (st.st_uid == ::geteuid()) {
        existing_mode = st.st_mode & 07777;
      } else {
        replaces_others = true;
      }
    }
  } else if (errno != ENOENT) {
    return fail(errno);
  }

  const mode_t final_mode = mode == NewFileMode::OwnerOnly || replaces_others ? mode_t{0600}
                            : existing_mode                                  ? *existing_mode
                                                                             : usual_new_file_mode();
  // Private while it is written: 0600, or the replaced file's bits when tighter.
  const mode_t create_mode = existing_mode ? (*existing_mode & 0600) | 0200 : 0600;
  auto temp = create_temp_beside(target, create_mode);
  if (!temp) return fail(temp.error());

  if (int e = write_all(temp->fd(), bytes)) return fail(e);
  if (::fchmod(temp->fd(), final_mode) != 0) return fail(errno);
  if (::fsync(temp->fd()) != 0) return fail(errno);
  if (int e = temp->close()) return fail(e);
  if (may_replace && !may_replace(target)) return fail(ECANCELED);
  if (::rename(temp->path().c_str(), target.c_str()) != 0) return fail(errno);
  temp->keep();

  // Make the rename itself durable; the new contents are in place either way.
  int dfd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  remove_stale_temp_files(target);
  return {};
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file releases its lock.
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string, int> FileLock::read_note(std::size_t max_bytes) const {
  std::string out(max_bytes, '\0');
  std::size_t got = 0;
  while (got < max_bytes) {
    const ssize_t n = ::pread(fd_, out.data() + got, max_bytes - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<void, int> FileLock::write_note(std::string_view note) {
  std::size_t done = 0;
  while (done < note.size()) {
    const ssize_t n = ::pwrite(fd_, note.data() + done, note.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd_, static_cast<off_t>(note.size())) != 0) return fail(errno);
  return {};
}

std::filesystem::path lock_file_of(const std::filesystem::path& target) {
  std::filesystem::path lock = target;
  lock += ".lock";
  return lock;
}

Result<FileLock, int> lock_beside(const std::filesystem::path& target, std::chrono::milliseconds limit,
                                  const std::function<void()>& on_busy) {
  if (target.empty() || !target.has_filename()) return fail(EISDIR);
  const std::filesystem::path name = lock_file_of(target);
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return fail(errno);
  FileLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);

  // flock has no time limit of its own: the lock is tried, then tried again after
  // a pause that grows to a few hundredths of a second, until the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(errno);
    if (!told && on_busy) on_busy();
    told = true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail(ETIMEDOUT);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(32));
  }
}

}  // namespace lomarin
