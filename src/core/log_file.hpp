// The daily log file: "lomarin.log.YYYY-MM-DD" (UTC) in the log folder, opened for
// appending, with the folder pruned to at most `max_files` files before each open.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lomarin::log {

inline constexpr std::string_view kLogFilePrefix = "lomarin.log";
inline constexpr std::size_t kMaxLogFiles = 14;

// "lomarin.log.2026-12-13" for any time on that UTC day.
std::string log_file_name(std::chrono::system_clock::time_point when);

// Deletes the oldest log files (by creation time, else modification time) until
// `keep` remain. Only regular files whose names are valid UTF-8 and begin with
// the prefix count; deletions that fail are skipped.
void prune_log_folder(const std::filesystem::path& folder, std::size_t keep);

class DailyLogFile {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  DailyLogFile(std::filesystem::path folder, Clock clock = [] { return std::chrono::system_clock::now(); });
  ~DailyLogFile();
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  // Prunes and opens today's file. False when it cannot be opened.
  bool open();
  // Appends one line and a line break, switching files at UTC midnight.
  void write_line(std::string_view line);

  const std::filesystem::path& current_path() const { return path_; }

 private:
  bool open_for(std::chrono::system_clock::time_point now);

  std::filesystem::path folder_;
  Clock clock_;
  std::string name_;
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

}  // namespace lomarin::log
