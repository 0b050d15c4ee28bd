// The keeper of the mailbox check's local state: the records of "mail.json", the
// account they belong to, and the user id of the signed-in account as the mail
// subsystem knows it. Shared by the application state, the commands and the
// background loop.
//
// Locks: the list lock and the current-user lock are ordinary mutexes, each held
// only to copy or change its value (the list lock also while "mail.json" is
// written); they are never held together and never across a network call.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/seams.hpp"
#include "mail/check_lock.hpp"
#include "mail/mail_records.hpp"

namespace lomarin {
class VendorApi;
}

namespace lomarin::mail {

class MailService : public MailUserControl, public MailboxRecords {
 public:
  // With `file_unreadable`, the file at `path` is kept under another name before
  // the first save replaces it.
  MailService(std::filesystem::path path, std::vector<LocalMailbox> mailboxes, std::shared_ptr<VendorApi> api,
              bool file_unreadable = false);

  // read_mailbox_file on `path`, and a service over the records with no signed-in user.
  static std::shared_ptr<MailService> open(const std::filesystem::path& path, std::shared_ptr<VendorApi> api);

  const std::filesystem::path& path() const { return path_; }
  VendorApi& api() const { return *api_; }

  std::vector<LocalMailbox> list_mailboxes() const;
  std::optional<LocalMailbox> find_mailbox(const std::string& id) const;
  std::vector<LocalMailbox> local_mailboxes_for_user(const std::string& user_id) const;
  std::optional<std::string> current_mail_user() const;

  // Held for the whole of a mailbox check; checks wait for it in the order they asked.
  FairLock& check_lock() { return check_lock_; }

  // Runs `change` on the list under the list lock, then saves the whole list
  // (the change stays in memory even when the save fails). For the writers of
  // "mail.json": the connect flow and the mailbox check.
  template <class F>
  Result<void> update_mailboxes(F&& change) {
    std::lock_guard lock(list_mutex_);
    change(mailboxes_);
    return save_mailboxes();
  }

  // Removes the mailbox's secret, then every record with this id, and saves; then
  // the secret once more, in case a check renewed it in between.
  Result<void> remove_mailbox(const std::string& id);
  // remove_mailbox for every record in list order, then every mailbox secret the
  // credential store still holds, record or not; stops at the first error.
  Result<void> forget_all_mailboxes() override;
  // Sets the signed-in user. With an id: forgets the records of other accounts
  // (failures logged as "mail.forget_failed") and adopts owner-less ones.
  void set_mail_user(std::optional<std::string> user_id) override;
  // Gives owner-less records that the vendor service lists under `user_id` that owner.
  void adopt_mailboxes(const std::string& user_id);

  // The list as "mail.json" text.
  static std::string serialize(const std::vector<LocalMailbox>& list) { return serialize_mailboxes(list); }

 private:
  // Writes the whole list; the caller holds the list lock.
  Result<void> save_mailboxes();

  std::filesystem::path path_;
  std::shared_ptr<VendorApi> api_;
  mutable std::mutex list_mutex_;
  std::vector<LocalMailbox> mailboxes_;
  bool file_unreadable_ = false;  // under the list lock
  FairLock check_lock_;
  mutable std::mutex user_mutex_;
  std::optional<std::string> current_user_;
};

// The entry name of a mailbox's secret in the credential store: the prefix and the id.
inline constexpr std::string_view kMailboxSecretPrefix = "mail:";
std::string mailbox_secret_name(const std::string& id);

}  // namespace lomarin::mail
