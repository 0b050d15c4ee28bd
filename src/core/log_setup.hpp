// Turns on the log file for this run. Every failure is silent: the program then
// runs without a log.
#pragma once

#include <filesystem>
#include <optional>

namespace lomarin::log {

// Resolves and creates the log folder, prunes it, opens today's file, starts the
// writer thread and installs the sink. Returns whether logging is on. When the
// writer thread cannot be started the program stops (an exhausted system).
bool setup_logging(std::optional<std::filesystem::path> folder);

}  // namespace lomarin::log
