// What makes the window "main" appear, come forward or go away outside the page:
// the page's app_ready, the close request, the tray menu and a second launch. The
// decisions live here; the desktop host carries them out on the UI thread.
#pragma once

#include <string_view>

#include "core/seams.hpp"

namespace lomarin {

struct Settings;

// The tray menu's item ids, in menu order.
inline constexpr std::string_view kTrayOpenId = "open";
inline constexpr std::string_view kTrayQuitId = "quit";

// The close request: hide while keep-in-tray is on, otherwise let the window close
// (it is the last one, so the program ends with 0).
enum class CloseAction { Hide, Close };
CloseAction close_request_action(const Settings& settings);

enum class TrayMenuAction { ShowWindow, Quit, Ignore };
TrayMenuAction tray_menu_action(std::string_view item_id);

// show_main_window: show, unminimize, focus, in this order. Window operations never
// report failures. Does nothing without a window.
void show_main_window(MainWindow* window);

}  // namespace lomarin
