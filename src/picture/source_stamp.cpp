/*
 * Identifies a file by its device, inode, size and modification time. It also keeps, process-wide
 * behind one mutex, the stamps of the 32 most recently analysed paths, so a later call can tell
 * whether a path was analysed and with which stamp.
 */
#include "picture/source_stamp.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace lomarin::picture {

namespace {

constexpr std::size_t kRemembered = 32;

struct Ledger {
  std::mutex mutex;
  std::deque<std::pair<std::string, SourceStamp>> entries;  // oldest first

  auto find(const std::string& path) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == path; });
  }
};

Ledger& ledger() {
  static Ledger instance;
  return instance;
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The modification time is folded into nanoseconds, so 2 s and 5 ns give 2000000005.
  return FileStamp{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void remember_analysed(const std::string& path, const SourceStamp& stamp) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  // Remembering a path again moves it to the newest end, so the least recently remembered path is
  // dropped first once more than 32 are held.
  if (auto it = l.find(path); it != l.entries.end()) l.entries.erase(it);
  l.entries.emplace_back(path, stamp);
  while (l.entries.size() > kRemembered) l.entries.pop_front();
}

std::optional<SourceStamp> analysed_stamp(const std::string& path) {
  Ledger& l = ledger();
  std::lock_guard lock(l.mutex);
  if (auto it = l.find(path); it != l.entries.end()) return it->second;
  return std::nullopt;
}

}  // namespace lomarin::picture
