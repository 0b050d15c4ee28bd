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
// The user is the user of one vendor-API session: it counts only while that
// session is in force, so when a sign-in, sign-out or change of server installs
// another session, the mail side acts for nobody until the new session's user is
// set. Each operation (adoption, connect, check) takes the session and its user
// once, at its start (`MailAccount`), calls the vendor only in that session and
// keeps what it learned only while that session is still in force.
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

// The signed-in account as one mail operation acts for it: the session the
// operation began in and the user that session is signed in as. Its vendor calls
// go through that session, and what it learns is kept only while that session is
// still in force.
struct MailAccount {
  ApiServer session;
  std::string user_id;
};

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
  // The user of the session in force now; none until that session's user is set.
  std::optional<std::string> current_mail_user() const;
  // The user of `session`, when it is still the session in force and its user is known.
  std::optional<std::string> mail_user_of(const ApiServer& session) const;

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
  void clear_mail_user() override;
  // Sets the user of `session` while it is in force. With an id: forgets the
  // records of other accounts (failures logged as "mail.forget_failed") and adopts
  // owner-less ones, as long as that user is still the one of the session in force.
  void set_mail_user(const ApiServer& session, std::optional<std::string> user_id) override;
  std::uint64_t mail_user_turn() const override;
  // set_mail_user, only when nobody set the user since `turn` was taken.
  bool set_mail_user_since(std::uint64_t turn, const ApiServer& session, std::optional<std::string> user_id) override;
  // Gives owner-less records that the vendor service lists under the account, in
  // its session, that owner; nothing once that session has ended.
  void adopt_mailboxes(const MailAccount& account);

  // Runs `change` through update_mailboxes only while `session` is in force (looked
  // at under the list lock, so a session installed later finds the change made);
  // UNAUTHENTICATED, nothing changed, once it has ended. For what an operation of
  // that session learned.
  template <class F>
  Result<void> update_in_session(const ApiServer& session, F&& change) {
    if (!in_force(session.generation)) return fail(AppError::make(codes::kUnauthenticated));
    std::optional<bool> current;  // none: the list was not reached
    auto saved = update_mailboxes([&](std::vector<LocalMailbox>& list) {
      current = in_force(session.generation);
      if (*current) change(list);
    });
    if (current && !*current) return fail(AppError::make(codes::kUnauthenticated));
    return saved;
  }

  // The list as "mail.json" text.
  static std::string serialize(const std::vector<LocalMailbox>& list) { return serialize_mailboxes(list); }

 private:
  // Whether the session of this generation is the one in force (without an API
  // client, only the first one is).
  bool in_force(std::uint64_t generation) const {
    return (api_ ? api_->session_generation() : 0) == generation;
  }
  // Reads the file again when it is no longer the one this process last read or
  // wrote, and takes its records as the list; the caller holds the list lock.
  // INTERNAL when it cannot be read (the list stays as it was).
  Result<void> take_up_file_changes();
  // Writes the whole list; the caller holds the list lock.
  Result<void> save_mailboxes();
  // Forgets other accounts' records and adopts; the user lock is not held.
  void apply_mail_user(const ApiServer& session, const std::optional<std::string>& user_id);
  // Takes the user of `session` under the user lock, when `turn` (if given) is
  // still the turn and the session is still in force.
  bool take_mail_user(std::optional<std::uint64_t> turn, const ApiServer& session,
                      const std::optional<std::string>& user_id);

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
  std::uint64_t user_generation_ = 0;  // the session `current_user_` is the user of
  std::uint64_t user_turn_ = 0;  // under the user lock; moves on with every set
};

// The entry name of a mailbox's secret in the credential store: the prefix and the id.
inline constexpr std::string_view kMailboxSecretPrefix = "mail:";
std::string mailbox_secret_name(const std::string& id);

}  // namespace lomarin::mail
