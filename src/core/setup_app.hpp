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

#include "core/app_state.hpp"
#include "core/result.hpp"

namespace lomarin {

namespace platform {
class SecretBackend;
}

// What the desktop host hands the setup hook.
struct SetupServices {
  std::vector<std::string> args;  // the whole argument list, program path included
  Runtime* runtime = nullptr;
  std::shared_ptr<UiThread> ui;
  std::shared_ptr<MainWindow> window;
  std::shared_ptr<SaveDialog> save_dialog;
  // Builds the tray icon and its menu. An error (its description) fails set-up.
  std::function<Result<std::shared_ptr<TrayIcon>, std::string>()> make_tray;
  // The credential store's backend.
  std::function<std::shared_ptr<platform::SecretBackend>()> secret_backend;
  // Turns on the log file; failures are silent.
  std::function<void()> start_logging;
};

// The host's defaults for start_logging and secret_backend.
SetupServices default_setup_services();

// The description of a failed set-up; the host stops the program with
// "Failed to setup app: " and this text.
inline constexpr const char* kSetupFailedPrefix = "Failed to setup app: ";

Result<std::shared_ptr<AppState>, std::string> setup_app(SetupServices services);

}  // namespace lomarin
