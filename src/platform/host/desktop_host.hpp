// The desktop host: the GTK event loop with the window "main" and its web view,
// the tray icon and the single instance. Entered once by the normal start.
#pragma once

#include <string>
#include <vector>

#include "context/app_context.hpp"

namespace lomarin::platform::host {

// Hands over to a running instance (and returns 0), or builds the application, runs
// the setup hook and the event loop until the program ends. The process ends from
// inside: this returns only for a second launch.
int run_desktop(AppContext context, std::vector<std::string> args);

}  // namespace lomarin::platform::host
