#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <system_error>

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

std::filesystem::path resolve_link(const std::filesystem::path& target) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(target, ec)) return target;
  auto resolved = std::filesystem::weakly_canonical(target, ec);
  return ec ? target : resolved;
}

// Creates a fresh file beside `target` that nobody else has opened.
Result<TempFile, int> create_temp_beside(const std::filesystem::path& target, mode_t create_mode) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string base = target.filename().string();
  if (base.size() > 200) base.resize(200);
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    std::filesystem::path candidate = dir / ("." + base + "." + suffix + ".tmp");
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
    if (fd >= 0) return TempFile(fd, candidate);
    if (errno != EEXIST) return fail(errno);
  }
  return fail(EEXIST);
}

}  // namespace

Result<std::string, int> read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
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

// The mode a new file gets from open(2) with 0666: the process's umask applied.
mode_t usual_new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

Result<void, int> replace_file(const std::filesystem::path& target_in, std::string_view bytes, NewFileMode mode,
                               TargetLink link) {
  if (target_in.empty() || !target_in.has_filename()) return fail(EISDIR);
  const std::filesystem::path target = link == TargetLink::Follow ? resolve_link(target_in) : target_in;

  std::optional<mode_t> existing_mode;
  struct stat st {};
  // A link that is replaced is looked at itself: it is not the file.
  const int looked = link == TargetLink::Follow ? ::stat(target.c_str(), &st) : ::lstat(target.c_str(), &st);
  if (looked == 0) {
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (S_ISREG(st.st_mode)) {
      if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) return fail(EACCES);
      existing_mode = st.st_mode & 07777;
    }
  } else if (errno != ENOENT) {
    return fail(errno);
  }

  const mode_t final_mode =
      mode == NewFileMode::OwnerOnly ? mode_t{0600} : existing_mode ? *existing_mode : usual_new_file_mode();
  // Private while it is written: 0600, or the replaced file's bits when tighter.
  const mode_t create_mode = existing_mode ? (*existing_mode & 0600) | 0200 : 0600;
  auto temp = create_temp_beside(target, create_mode);
  if (!temp) return fail(temp.error());

  if (int e = write_all(temp->fd(), bytes)) return fail(e);
  if (::fchmod(temp->fd(), final_mode) != 0) return fail(errno);
  if (::fsync(temp->fd()) != 0) return fail(errno);
  if (int e = temp->close()) return fail(e);
  if (::rename(temp->path().c_str(), target.c_str()) != 0) return fail(errno);
  temp->keep();

  // Make the rename itself durable; the new contents are in place either way.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace lomarin
