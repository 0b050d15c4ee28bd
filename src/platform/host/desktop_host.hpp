// The desktop host: the GTK event loop with the window "main" and its web view,
// the tray icon and the single instance. Entered once by the normal start. What
// the program does with it (the setup hook, the commands, the close request)
// comes from the app layer through DesktopApp.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "core/command.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/save_dialog.hpp"
#include "core/seams.hpp"

namespace lomarin::platform::host {

// What the host hands the setup hook.
struct HostServices {
  Runtime* runtime = nullptr;
  std::shared_ptr<UiThread> ui;
  std::shared_ptr<MainWindow> window;
  std::shared_ptr<SaveDialog> save_dialog;
  // Builds the tray icon and its menu. An error (its description) fails set-up.
  std::function<Result<std::shared_ptr<TrayIcon>, std::string>()> make_tray;
};

struct DesktopApp {
  // The setup hook: runs once on the UI thread when the event loop is ready and
  // before the page's first command. An error (its description) stops the program
  // with "Failed to setup app: " and the description.
  std::function<Result<void, std::string>(HostServices)> setup;
  // A program command (anything but a plugin's): false when there is no such name.
  // Called on the UI thread.
  std::function<bool(Invocation)> dispatch;
  // The close request: true hides the window, false lets the program end.
  std::function<bool()> hide_on_close;
};

// The description of a failed set-up follows this prefix on the standard error output.
inline constexpr const char* kSetupFailedPrefix = "Failed to setup app: ";

// Hands over to a running instance (and returns 0), or builds the window, runs the
// setup hook and the event loop until the program ends. The process ends from
// inside: this returns only for a second launch.
int run_desktop(AppContext context, std::vector<std::string> args, Runtime& runtime, DesktopApp app);

}  // namespace lomarin::platform::host
