// The program's entry: the forget run or the normal start.
#pragma once

#include <optional>
#include <string_view>

namespace lomarin {

struct AppContext;

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitContextFailed = 101;
inline constexpr int kExitStopped = 1;  // the program stopped at once with a message

int run_app(int argc, char** argv);

// The "--forget-this-pc" run: deletes this server's stored secrets (and, once the
// mailbox subsystem exists, every stored mailbox), ignoring failures. No window, no
// log, no server contact. Always 0.
int forget_this_pc();

// Runs build_app_context on a thread with an 8 MiB stack and waits for it. None
// when the build ended abnormally. Stops the program when the thread cannot start.
std::optional<AppContext> build_context_on_own_thread();

// Writes `message` as one line to the standard error output and ends the process
// at once with kExitStopped.
[[noreturn]] void stop_program(std::string_view message);

}  // namespace lomarin
