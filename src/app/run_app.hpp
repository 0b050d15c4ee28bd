// The program's entry: the forget run or the normal start.
#pragma once

#include <optional>
#include <string_view>

#include "core/process_exit.hpp"

namespace lomarin {

struct AppContext;

int run_app(int argc, char** argv);

// The "--forget-this-pc" run: deletes this server's stored secrets, every stored
// mailbox and the page's WebKit data and caches. A failure stops nothing; what
// could not be removed is named in one line on standard error. No window, no log,
// no server contact. Always 0.
int forget_this_pc();

// Runs build_app_context on a thread with an 8 MiB stack and waits for it. None
// when the build ended abnormally. Stops the program when the thread cannot start.
std::optional<AppContext> build_context_on_own_thread();

}  // namespace lomarin
