// The commands that combine subsystems, with the one AppState.
#pragma once

#include <mutex>
#include <string_view>

#include "app/app_state.hpp"
#include "core/command.hpp"

namespace lomarin {

// The text app_ready rejects with when the caller is not a window's sole webview.
inline constexpr std::string_view kNotAWebviewWindow = "current webview is not a WebviewWindow";

// app_ready (UI thread): shows and focuses the window unless the program was
// started minimized; replies null.
Reply cmd_app_ready(CommandCall& call, AppState& state);

// What settings_update works with: the settings, the tray icon, and the seams of
// the API client's session and the mail service's user. A missing seam is skipped.
struct SettingsContext {
  SettingsStore* settings = nullptr;
  TrayIcon* tray = nullptr;
  SessionControl* session = nullptr;
  MailUserControl* mail_user = nullptr;
};

// What clear_this_pc works with: account_lock, the settings and the seams of the
// API client's session and the mail service (a missing mail seam is skipped).
struct ClearThisPcContext {
  std::mutex& account_lock;
  SettingsStore* settings = nullptr;
  SessionControl* session = nullptr;
  MailUserControl* mail_user = nullptr;
  MailboxRecords* mailboxes = nullptr;
};

// settings_get (UI thread) and settings_update (task): the update also moves the
// tray icon and, for a new server, ends the mail user and the session.
Reply cmd_settings_get(CommandCall& call, AppState& state);
Reply cmd_settings_update(CommandCall& call, SettingsContext& context);

// clear_this_pc (task): under account_lock, signs out (best effort), forgets the
// server's secrets and every stored mailbox, and puts the settings back to their
// defaults (keeping the server address).
Reply cmd_clear_this_pc(CommandCall& call, ClearThisPcContext& context);

}  // namespace lomarin
