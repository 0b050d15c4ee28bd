// The keeper of the mailbox check's local state: the records of "mail.json", the
// account they belong to, and the user id of the signed-in account as the mail
// subsystem knows it. Shared by the application state, the commands and the
// background loop.
//
// Locks: the list lock and the current-user lock are ordinary mutexes, each held
// only to copy or change its value (the list lock also while "mail.json" is
// read again or written); they are never held together and never across a network
// call.
//
// Another process may change "mail.json" while this one runs (the forget run of
// "--forget-this-pc" empties it). Before each save, and before a renewed secret is
// kept, the service looks whether the file is still the one it last read or wrote;
// when it is not, the file's records replace the list in memory and the change is
// made on top of them, so a record forgotten elsewhere stays forgotten.
#pragma once

#include <cstdint>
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
  // A service over `mailboxes`, taken as what the file at `path` holds now.
  MailService(std::filesystem::path path, std::vector<LocalMailbox> mailboxes, std::shared_ptr<VendorApi> api);
  // A service over what read_mailbox_file found. An unreadable file is kept under
  // another name before the first save replaces it; a file that could not be read
  // is read again before the first save.
  MailService(std::filesystem::path path, MailboxFile file, std::shared_ptr<VendorApi> api);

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

  // Under the list lock: takes up a change another process made to the file, runs
  // `change` on the list, then saves the whole list (the change stays in memory
  // even when the save fails; when the file cannot be read again, nothing changes
  // and INTERNAL comes back). For the writers of "mail.json": the connect flow and
  // the mailbox check.
  template <class F>
  Result<void> update_mailboxes(F&& change) {
    std::lock_guard lock(list_mutex_);
    LOMARIN_TRY(take_up_file_changes());
    change(mailboxes_);
    return save_mailboxes();
  }

  // Whether a record with this id is still kept, the file read again first when
  // another process changed it. INTERNAL when it cannot be read.
  Result<bool> still_has_mailbox(const std::string& id);

  // Removes the mailbox's secret, then every record with this id, and saves; then
  // the secret once more, in case a check renewed it in between.
  Result<void> remove_mailbox(const std::string& id);
  // remove_mailbox for every record in list order, then the files that may still
  // hold records ("mail.json" when it is unreadable, the copies kept aside), then
  // every mailbox secret the credential store still holds, record or not; stops at
  // the first error.
  Result<void> forget_all_mailboxes() override;
  // Sets the signed-in user. With an id: forgets the records of other accounts
  // (failures logged as "mail.forget_failed") and adopts owner-less ones.
  void set_mail_user(std::optional<std::string> user_id) override;
  std::uint64_t mail_user_turn() const override;
  // set_mail_user, only when nobody set the user since `turn` was taken.
  bool set_mail_user_since(std::uint64_t turn, std::optional<std::string> user_id) override;
  // Gives owner-less records that the vendor service lists under `user_id` that owner.
  void adopt_mailboxes(const std::string& user_id);

  // The list as "mail.json" text.
  static std::string serialize(const std::vector<LocalMailbox>& list) { return serialize_mailboxes(list); }

 private:
  // Reads the file again when it is no longer the one this process last read or
  // wrote, and takes its records as the list; the caller holds the list lock.
  // INTERNAL when it cannot be read (the list stays as it was).
  Result<void> take_up_file_changes();
  // Writes the whole list; the caller holds the list lock.
  Result<void> save_mailboxes();
  // Takes the user and forgets other accounts' records; the user lock is not held.
  void apply_mail_user(const std::optional<std::string>& user_id);

  std::filesystem::path path_;
  std::shared_ptr<VendorApi> api_;
  mutable std::mutex list_mutex_;
  std::vector<LocalMailbox> mailboxes_;
  bool file_unreadable_ = false;  // under the list lock
  // The file as this process last read or wrote it; none: not known, read it
  // again before the next save. Under the list lock.
  std::optional<MailFileStamp> on_disk_;
  FairLock check_lock_;
  mutable std::mutex user_mutex_;
  std::optional<std::string> current_user_;
  std::uint64_t user_turn_ = 0;  // under the user lock; moves on with every set
};

// The entry name of a mailbox's secret in the credential store: the prefix and the id.
inline constexpr std::string_view kMailboxSecretPrefix = "mail:";
std::string mailbox_secret_name(const std::string& id);

}  // namespace lomarin::mail
