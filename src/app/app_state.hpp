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
  // One handle per object. The command table hands each body only what it
  // needs: the API client to the account commands and its SessionControl seam to
  // the others; the mail service to the mail commands and its MailUserControl and
  // MailboxRecords seams to the others.
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<ApiClient> api;
  std::shared_ptr<mail::MailService> mail;

  // Relay keys made but not yet written into a configuration file.
  PendingRelayKeys relay_keys;

  // The picture check's jobs on a pool of their own, a bounded number at a time.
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
