// How the program ends: its exit codes and the one way to stop at once with a message.
#pragma once

#include <string_view>

namespace lomarin {

inline constexpr int kExitOk = 0;
inline constexpr int kExitContextFailed = 101;
inline constexpr int kExitStopped = 1;  // the program stopped at once with a message

// Writes `message` as one line to the standard error output and ends the process
// at once with kExitStopped.
[[noreturn]] void stop_program(std::string_view message);

}  // namespace lomarin
