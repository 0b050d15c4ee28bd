// Finding and starting other programs on this desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lomarin::platform {

// True when `path` is a regular file (after following links) that this process
// may execute.
bool is_executable_file(const std::filesystem::path& path);

// Looks `name` up in the folders of the PATH environment variable, in order, and
// returns the first executable file found. Empty entries and relative folders are
// skipped (they would depend on the current folder). Nothing when PATH is unset.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Starts `executable` directly (no shell) with exactly one argument, in its own
// session, and does not wait for it; the child is reaped in the background. The
// error is the errno of the failed start.
Result<void, int> spawn_detached(const std::filesystem::path& executable, const std::string& argument);

}  // namespace lomarin::platform
