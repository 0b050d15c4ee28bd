// What the export must find unchanged in a source since it was analysed: the
// file (device, inode, size, modification time) and the decoded size. Analyses
// note the stamp of each picture they read; an export compares it with what it
// reads before applying the old areas, and refuses areas for a picture it has no
// stamp of.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lomarin::picture {

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct SourceStamp {
  FileStamp file;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SourceStamp&) const = default;
};

// The file's stamp, following links as reading does; none when it cannot be read.
std::optional<FileStamp> file_stamp(const std::string& path);

// The stamps of the pictures analysed last, by the path the analysis was given; a
// few dozen at most, the oldest forgotten first. Safe to use from any thread.
void remember_analysed(const std::string& path, const SourceStamp& stamp);
std::optional<SourceStamp> analysed_stamp(const std::string& path);

}  // namespace lomarin::picture
