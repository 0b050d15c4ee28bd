// app_ready.
#include "app/app_commands.hpp"

namespace lomarin {

Reply cmd_app_ready(CommandCall& call, AppState& state) {
  if (!call.invocation().from_window_webview) return Reply::text(std::string(kNotAWebviewWindow));
  if (!state.started_minimized && state.window) {
    // Unlike show_main_window there is no unminimize step here.
    state.window->show();
    state.window->focus();
  }
  return Reply::success(nullptr);
}

}  // namespace lomarin
