#include "core/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <ctime>
#include <vector>

#include "core/utf8_text.hpp"

namespace lomarin::log {
namespace {

// Birth time where the file system records it, else the modification time.
std::optional<std::pair<std::int64_t, std::int64_t>> creation_time(const std::filesystem::path& file) {
  struct statx sx {};
  if (statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
  if (sx.stx_mask & STATX_BTIME) return std::make_pair<std::int64_t, std::int64_t>(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  if (sx.stx_mask & STATX_MTIME) return std::make_pair<std::int64_t, std::int64_t>(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  return std::nullopt;
}

// Opens the day's file for appending: never through a link at its name, never a
// pipe or device, and readable by the owner alone (an older, wider file is narrowed).
std::FILE* open_for_append(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                        0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) ::close(fd);
  return f;
}

}  // namespace

std::string log_file_name(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, ".%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return std::string(kLogFilePrefix) + buf;
}

void prune_log_folder(const std::filesystem::path& folder, std::size_t keep) {
  struct Entry {
    std::pair<std::int64_t, std::int64_t> created;
    std::filesystem::path path;
  };
  std::vector<Entry> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    auto name = it->path().filename().string();
    // A name that is not valid text is never ours, whatever its first bytes.
    if (name.rfind(kLogFilePrefix, 0) != 0 || !utf16_length(name)) continue;
    auto created = creation_time(it->path());
    if (!created) continue;
    files.push_back({*created, it->path()});
  }
  if (files.size() <= keep) return;
  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
    return a.created != b.created ? a.created < b.created : a.path < b.path;
  });
  for (std::size_t i = 0; i + keep < files.size(); ++i) {
    std::error_code rm_ec;
    std::filesystem::remove(files[i].path, rm_ec);  // a failed deletion is skipped
  }
}

DailyLogFile::DailyLogFile(std::filesystem::path folder, Clock clock)
    : folder_(std::move(folder)), clock_(std::move(clock)) {}

DailyLogFile::~DailyLogFile() {
  if (file_) std::fclose(file_);
}

bool DailyLogFile::open() { return open_for(clock_()); }

bool DailyLogFile::open_for(std::chrono::system_clock::time_point now) {
  // With the file about to be opened there are then at most kMaxLogFiles.
  prune_log_folder(folder_, kMaxLogFiles - 1);
  auto name = log_file_name(now);
  auto path = folder_ / name;
  std::FILE* f = open_for_append(path);
  if (!f) return false;
  if (file_) std::fclose(file_);
  file_ = f;
  name_ = std::move(name);
  path_ = std::move(path);
  return true;
}

void DailyLogFile::write_line(std::string_view line) {
  auto now = clock_();
  if (!file_ || log_file_name(now) != name_) {
    // A new day (or a file that could not be opened before): prune and open.
    if (!open_for(now) && !file_) return;
  }
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace lomarin::log
