#include "core/window_control.hpp"

#include "core/app_state.hpp"
#include "core/settings.hpp"

namespace lomarin {

CloseAction close_request_action(const Settings& settings) {
  return settings.keep_in_tray ? CloseAction::Hide : CloseAction::Close;
}

TrayMenuAction tray_menu_action(std::string_view item_id) {
  if (item_id == kTrayOpenId) return TrayMenuAction::ShowWindow;
  if (item_id == kTrayQuitId) return TrayMenuAction::Quit;
  return TrayMenuAction::Ignore;
}

void show_main_window(MainWindow* window) {
  if (!window) return;
  window->show();
  window->unminimize();
  window->focus();
}

Reply cmd_app_ready(CommandCall& call) {
  if (!call.invocation().from_window_webview) return Reply::text(std::string(kNotAWebviewWindow));
  auto state = call.state();
  if (!state) return Reply::text(state.error());
  AppState& s = **state;
  if (!s.started_minimized && s.window) {
    // Unlike show_main_window there is no unminimize step here.
    s.window->show();
    s.window->focus();
  }
  return Reply::success(nullptr);
}

}  // namespace lomarin
