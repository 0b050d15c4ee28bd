// The setup hook: runs once on the UI thread when the event loop is ready and
// before the page's first command. Turns on logging, opens the settings and the
// secure store, builds the API client and the tray icon, and builds the one
// AppState. Only two steps can fail it: resolving the application-data folder and
// the tray icon.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "core/secret_backend.hpp"
#include "platform/host/desktop_host.hpp"

namespace lomarin {

// What the setup hook works with: the desktop host's services and the program's own.
struct SetupServices : platform::host::HostServices {
  std::vector<std::string> args;  // the whole argument list, program path included
  // The credential store's backend.
  std::function<std::shared_ptr<SecretBackend>()> secret_backend;
  // Turns on the log file; failures are silent.
  std::function<void()> start_logging;
};

// The host's defaults for start_logging and secret_backend.
SetupServices default_setup_services();

using platform::host::kSetupFailedPrefix;

Result<std::shared_ptr<AppState>, std::string> setup_app(SetupServices services);

}  // namespace lomarin
