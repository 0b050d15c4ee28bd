// The program's one way to read and to write a whole file. Reading is bounded;
// writing never destroys what was there before, and the new file is private until
// it is complete.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lomarin {

// The file's bytes. The error is an errno value; EFBIG when the file holds more
// than `max_bytes`.
Result<std::string, int> read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes);

enum class NewFileMode {
  // A new file gets the usual permissions (0666 less the umask); a replaced file
  // keeps its own.
  Usual,
  // Readable and writable by the owner only (0600), new or replaced.
  OwnerOnly,
};

// What a symbolic link at the target's name means.
enum class TargetLink {
  // Follow it and replace the file it points to: for a file the user chose (a save
  // dialog, a destination argument).
  Follow,
  // Never follow it; the link itself is replaced by the new file: for a file the
  // program keeps (settings, the tray icon, the autostart entry).
  Replace,
};

// Writes `bytes` to a new temporary file in the target's folder, flushes it to disk
// and renames it over `target`. The temporary file is created 0600 (or tighter,
// when the file it replaces is) and gets its final mode only once complete, so the
// contents are never readable by others in between. An existing target that is a
// folder, or that is marked read-only (no write permission bit set, or not writable
// by us), is left alone and refused. On any failure the temporary file is removed
// and the old target is untouched. The error is an errno value.
Result<void, int> replace_file(const std::filesystem::path& target, std::string_view bytes, NewFileMode mode,
                               TargetLink link);

}  // namespace lomarin
