// The program's resource folder: the files that ship beside the program (the
// browser extension among them).
#pragma once

#include <filesystem>
#include <optional>

namespace lomarin::platform {

// The folder holding the running executable (from /proc/self/exe).
std::optional<std::filesystem::path> executable_dir();

// The resource folder for a program whose executable lies in `exe_dir`: the
// installed layout PREFIX/bin/lomarin keeps its resources in PREFIX/share/lomarin;
// a build tree keeps them beside the executable.
std::filesystem::path resource_dir_for(const std::filesystem::path& exe_dir);

// resource_dir_for(executable_dir()); nothing when the executable cannot be found.
std::optional<std::filesystem::path> resource_dir();

}  // namespace lomarin::platform
