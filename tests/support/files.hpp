// Small file helpers for tests.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace lomarin::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `text` as the whole file, making the folders above it first.
void write_file_making_folders(const std::filesystem::path& path, const std::string& text);

// Makes a named pipe at `path`, runs `read_it` on a thread and reports whether it
// returned within five seconds. When it did not (it is blocked opening the pipe),
// a writer opens and closes the pipe so that it returns, and false is given.
bool returns_despite_fifo(const std::filesystem::path& path, const std::function<void()>& read_it);

}  // namespace lomarin::testing
