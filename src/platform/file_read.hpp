// Reading a whole small file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace lomarin::platform {

// The file's bytes. The error is an errno value; EFBIG when the file holds more
// than `max_bytes`.
Result<std::string, int> read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace lomarin::platform
