// The one application state, built by the setup hook and handed to every command
// that declares `state`. Lock order: account_lock first; inside it other locks are
// taken one at a time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/pending_relay_keys.hpp"
#include "core/result.hpp"

namespace lomarin {

class SettingsStore;
class ApiClient;
class Runtime;
class UiThread;
class SaveDialog;

// Seams: objects that core commands drive but that live in other parts of the
// program. The setup hook fills them; a missing one is skipped.

// The API client's session (access token cache and stored refresh token).
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  virtual Result<void> clear_session() = 0;
};

// The mail service's signed-in user.
class MailUserControl {
 public:
  virtual ~MailUserControl() = default;
  virtual void set_mail_user(std::optional<std::string> user_id) = 0;
};

// The mail service's stored mailboxes: forgetting them all removes each one's
// secret and record.
class MailboxRecords {
 public:
  virtual ~MailboxRecords() = default;
  virtual Result<void> forget_all_mailboxes() = 0;
};

// The notification-area icon "main".
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Result<void> set_visible(bool visible) = 0;
};

// The window "main" as commands see it.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
};

struct PendingChallenge {
  std::mutex mutex;
  std::optional<std::string> challenge_id;
};

struct AppState {
  std::shared_ptr<SettingsStore> settings;
  // The vendor-API client; `session` points at the same object.
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<SessionControl> session;
  std::shared_ptr<MailUserControl> mail_user;
  std::shared_ptr<MailboxRecords> mailboxes;

  // Relay keys made but not yet written into a configuration file.
  PendingRelayKeys relay_keys;

  std::mutex account_lock;
  PendingChallenge pending_challenge;
  bool started_minimized = false;

  // Host services.
  std::shared_ptr<TrayIcon> tray;
  std::shared_ptr<MainWindow> window;
  Runtime* runtime = nullptr;
  std::shared_ptr<UiThread> ui;
  std::shared_ptr<SaveDialog> save_dialog;
};

}  // namespace lomarin
