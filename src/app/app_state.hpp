// The one application state, built by the setup hook and reached by the command
// table's bodies. Lock order: account_lock first; inside it other locks are taken
// one at a time.
#pragma once

#include <memory>
#include <mutex>

#include "account/account_commands.hpp"
#include "core/seams.hpp"
#include "desktop/pending_relay_keys.hpp"
#include "mail/check_loop.hpp"
#include "mail/mail_deps.hpp"
#include "mail/mail_service.hpp"
#include "picture/jobs.hpp"

namespace lomarin {

class SettingsStore;
class ApiClient;
class Runtime;
class UiThread;
class SaveDialog;

struct AppState {
  std::shared_ptr<SettingsStore> settings;
  // The vendor-API client, for the account commands only; everything else
  // reaches the session through `session` (the same object).
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<SessionControl> session;
  // The mail service; `mail_user` and `mailboxes` are its seams for the others.
  std::shared_ptr<mail::MailService> mail;
  std::shared_ptr<MailUserControl> mail_user;
  std::shared_ptr<MailboxRecords> mailboxes;

  // Relay keys made but not yet written into a configuration file.
  PendingRelayKeys relay_keys;

  // The picture check's jobs on the blocking pool, a bounded number at a time.
  std::shared_ptr<picture::PictureJobs> picture_jobs;

  std::mutex account_lock;
  PendingChallenge pending_challenge;
  bool started_minimized = false;

  // Host services.
  std::shared_ptr<TrayIcon> tray;
  std::shared_ptr<MainWindow> window;
  Runtime* runtime = nullptr;
  std::shared_ptr<UiThread> ui;
  std::shared_ptr<SaveDialog> save_dialog;

  // What connecting and checking mailboxes use, and the background check loop
  // (last, so that it stops before anything it uses goes away).
  mail::MailDeps mail_deps;
  std::unique_ptr<mail::MailCheckLoop> mail_loop;
};

}  // namespace lomarin
