/*
 * Turns settings and tray item ids into window decisions, and brings the main window forward.
 * Nothing here keeps state.
 */
#include "core/window_control.hpp"

#include "core/settings.hpp"

namespace lomarin {

CloseAction close_request_action(const Settings& settings) {
  return settings.keep_in_tray ? CloseAction::Hide : CloseAction::Close;
}

TrayMenuAction tray_menu_action(std::string_view item_id) {
  if (item_id == kTrayOpenId) return TrayMenuAction::ShowWindow;
  if (item_id == kTrayQuitId) return TrayMenuAction::Quit;
  // Any other id, the empty one included, changes nothing.
  return TrayMenuAction::Ignore;
}

void show_main_window(MainWindow* window) {
  if (!window) return;
  window->show();
  window->unminimize();
  window->focus();
}

}  // namespace lomarin
