// The commands that combine subsystems, with the one AppState.
#pragma once

#include <string_view>

#include "app/app_state.hpp"
#include "core/command.hpp"

namespace lomarin {

// The text app_ready rejects with when the caller is not a window's sole webview.
inline constexpr std::string_view kNotAWebviewWindow = "current webview is not a WebviewWindow";

// app_ready (UI thread): shows and focuses the window unless the program was
// started minimized; replies null.
Reply cmd_app_ready(CommandCall& call, AppState& state);

// settings_get (UI thread) and settings_update (task): the update also moves the
// tray icon and, for a new server, ends the mail user and the session.
Reply cmd_settings_get(CommandCall& call, AppState& state);
Reply cmd_settings_update(CommandCall& call, AppState& state);

// clear_this_pc (task): under account_lock, signs out (best effort), forgets the
// server's secrets and every stored mailbox, and puts the settings back to their
// defaults (keeping the server address).
Reply cmd_clear_this_pc(CommandCall& call, AppState& state);

}  // namespace lomarin
