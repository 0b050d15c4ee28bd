// Writing a whole file so that a failure never destroys what was there before.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace lomarin::platform {

enum class NewFileMode {
  // A new file gets the usual permissions (0666 less the umask); a replaced file
  // keeps its own.
  Usual,
  // Readable and writable by the owner only (0600), new or replaced.
  OwnerOnly,
};

// Writes `bytes` to a new temporary file in the target's folder, flushes it to disk
// and renames it over `target`. When `target` is a symbolic link, the file it
// points to is replaced. An existing target that is a folder, or that is marked
// read-only (no write permission bit set, or not writable by us), is left alone
// and refused. On any failure the temporary file is removed and the old target is
// untouched. The error is an errno value.
Result<void, int> replace_file(const std::filesystem::path& target, std::string_view bytes, NewFileMode mode);

}  // namespace lomarin::platform
