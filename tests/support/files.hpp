// Small file helpers for tests.
#pragma once

#include <filesystem>
#include <string>

namespace lomarin::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace lomarin::testing
