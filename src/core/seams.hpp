// Seams: small interfaces through which one part of the program drives another
// without depending on how it is built. The subsystems implement them; the app
// layer connects them. A missing one (a null pointer) is skipped by its users.
#pragma once

#include <optional>
#include <string>

#include "core/app_error.hpp"

namespace lomarin {

// The signed-in session with the vendor API (implemented by the API client).
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // Drops the access token and the stored refresh token of the server in force.
  virtual Result<void> clear_session() = 0;
  // Tells the server to end the session; a failure (server unreachable, nobody
  // signed in) is reported, the local session is left to clear_session.
  virtual Result<void> sign_out() = 0;
  // Deletes every secret stored for the server in force.
  virtual Result<void> forget_server_secrets() = 0;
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

}  // namespace lomarin
