// The keeper of the mailbox check's local state: the records of "mail.json", the
// account they belong to, and the user id of the signed-in account as the mail
// subsystem knows it. Shared by the application state, the commands and the
// background loop.
//
// Locks: the list lock and the current-user lock are ordinary mutexes, each held
// only to copy or change its value (the list lock also while "mail.json" is
// read again or written); they are never held together and never across a network
// or credential-store call. Readers of the list (the window's `mail_local` among
// them) never take the list lock, which a save holds while it waits for the file's
// lock and writes: each change publishes the list under a lock of its own, held
// only to copy it.
//
// The user is the user of one vendor-API session: it counts only while that
// session is in force, so when a sign-in, sign-out or change of server installs
// another session, the mail side acts for nobody until the new session's user is
// set. Each operation (adoption, connect, check) takes the session and its user
// once, at its start (`MailAccount`), calls the vendor only in that session and
// keeps what it learned only while that session is still in force.
//
// Another process may change "mail.json" while this one runs (the forget run of
// "--forget-this-pc" empties it). Every change of the records is kept as a
// function of the list and made on what the file holds at the moment it is
// written: the file's lock ("mail.json.lock", shared by every process of the
// program) is taken, the file read again, every change not yet written made on
// its records, the result written and the lock released. So a record forgotten
// elsewhere stays forgotten, and a change made here is recorded on top. A change
// whose save failed stays in memory and is written by the next save, unless its
// writer withdraws it (a record and its secret are kept together or not at all).
//
// Forgetting every mailbox counts itself in the lock file, under the lock. A save
// that finds the count moved since a change was begun drops that change: what an
// operation begun before a forget (in this process or another) learned is not
// written after it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/files.hpp"
#include "core/seams.hpp"
#include "mail/check_lock.hpp"
#include "mail/mail_records.hpp"

namespace lomarin {
class VendorApi;
}

namespace lomarin::mail {

// How long a change of the records waits for another process's hold of the file's
// lock, which lasts one read and one write of a small file.
inline constexpr std::chrono::milliseconds kMailFileLockWait{10'000};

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
  // another name before the first save replaces it.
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

  // One change of the records, made on the list as it then is. It is kept until it
  // is written, and may be made again on a list read later: it holds its own
  // copies of what it needs, and looks records up by id.
  using Change = std::function<void(std::vector<LocalMailbox>& list)>;

  // What becomes of a change whose save failed.
  enum class IfSaveFails {
    Keep,      // it stays in memory and is written by the next save
    Withdraw,  // it is taken back: neither the list in memory nor a later save has it
  };

  // Makes `change` on the list in memory, then on what "mail.json" holds, and
  // writes the result (see above). A failed save is INTERNAL, and the change is
  // kept or withdrawn as asked. `begun` is the forget count (forget_count_now)
  // taken when the operation that makes the change began; by default the one this
  // service last saw. A change begun before the mailboxes were forgotten is
  // dropped, UNAUTHENTICATED. For the writers of "mail.json": the connect flow and
  // the mailbox check.
  Result<void> update_mailboxes(Change change, IfSaveFails if_fails = IfSaveFails::Keep,
                                std::optional<std::uint64_t> begun = std::nullopt);

  // How often every mailbox was forgotten, as the lock file says now (read without
  // the lock, which only the forgetting writes under): taken by an operation when
  // it begins, for update_mailboxes.
  std::uint64_t forget_count_now() const;

  // Whether a record with this id is still kept, the file read again first (under
  // its lock). INTERNAL when it cannot be read.
  Result<bool> still_has_mailbox(const std::string& id);

  // Removes the mailbox's secret, then every record with this id, and saves; then
  // the secret once more, in case a check renewed it in between. When the save
  // fails the removal is withdrawn and the secret put back: the record and its
  // secret stay together.
  Result<void> remove_mailbox(const std::string& id);

  // What forgetting every mailbox left behind: the first error, and each thing
  // that stays, named for the user.
  struct ForgetReport {
    std::optional<AppError> error;
    std::vector<std::string> kept;
  };
  // Forgets every mailbox and never stops early: the secret of each record, then
  // under the file's lock the forget count moved on, every mailbox secret the
  // credential store holds (record or not) and the records (an unreadable
  // "mail.json" removed), then the copies kept aside. A record stays only while
  // its secret does.
  ForgetReport forget_everything();
  // forget_everything; its first error.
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

  // Runs `change` through update_mailboxes only while `session` is in force: each
  // time the change is made (on the list in memory, and again on what the file
  // holds at every save until it is written) the session is looked at under the
  // list lock, and a change of a session that has ended is not made. UNAUTHENTICATED
  // when it was left out; for what an operation of that session learned. `change`
  // holds its own copies, as every `Change` does.
  template <class F>
  Result<void> update_in_session(const ApiServer& session, F change, IfSaveFails if_fails = IfSaveFails::Keep,
                                 std::optional<std::uint64_t> begun = std::nullopt) {
    if (!in_force(session.generation)) return fail(AppError::make(codes::kUnauthenticated));
    auto left_out = std::make_shared<std::atomic<bool>>(false);
    auto saved = update_mailboxes(
        [this, generation = session.generation, change = std::move(change), left_out](std::vector<LocalMailbox>& list) {
          if (in_force(generation)) {
            change(list);
          } else {
            *left_out = true;
          }
        },
        if_fails, begun);
    if (*left_out) return fail(AppError::make(codes::kUnauthenticated));
    return saved;
  }

  // Points of a save that tests reach into.
  struct FileSeams {
    // Inside a save, right before the new file takes the place of "mail.json".
    std::function<void()> before_replace;
    // When another holds the lock of "mail.json" and this service is about to wait.
    std::function<void()> lock_busy;
    // How long it waits.
    std::chrono::milliseconds lock_wait = kMailFileLockWait;
  };
  void set_file_seams_for_tests(FileSeams seams);

  // The list as "mail.json" text.
  static std::string serialize(const std::vector<LocalMailbox>& list) { return serialize_mailboxes(list); }

 private:
  // Whether the session of this generation is the one in force (without an API
  // client, only the first one is).
  bool in_force(std::uint64_t generation) const {
    return (api_ ? api_->session_generation() : 0) == generation;
  }
  // A change not yet written: the forget count it was begun under, and whether a
  // save dropped it for a forget since.
  struct Pending {
    Change change;
    std::uint64_t begun = 0;
    std::shared_ptr<bool> dropped;
  };

  // Takes the file's lock; none when there is no folder, so no file either.
  static Result<std::optional<FileLock>> lock_file(const std::filesystem::path& path, const FileSeams& seams);
  // Reads the forget count and the file (its lock held), drops the changes begun
  // before the count moved and makes the others on its records; the caller holds
  // the list lock. INTERNAL when it cannot be read (the list stays as it was).
  Result<void> read_file_again(const std::optional<FileLock>& lock);
  // Under the file's lock: reads the file, makes the changes not yet written and
  // writes the whole list; the caller holds the list lock.
  Result<void> save_mailboxes();
  // The list: the changes not yet written made on the records last read or
  // written. The caller holds the list lock.
  void settle();
  // Hands the records and the changes not yet written to the readers; the caller
  // holds the list lock.
  void publish();
  // The list as readers see it: the changes not yet written made again on the
  // records last read or written (so one whose session has ended is left out).
  // Takes only the readers' lock.
  std::vector<LocalMailbox> settled_copy() const;
  // Forgets other accounts' records and adopts; the user lock is not held.
  void apply_mail_user(const ApiServer& session, const std::optional<std::string>& user_id);
  // Takes the user of `session` under the user lock, when `turn` (if given) is
  // still the turn and the session is still in force.
  bool take_mail_user(std::optional<std::uint64_t> turn, const ApiServer& session,
                      const std::optional<std::string>& user_id);

  std::filesystem::path path_;
  std::shared_ptr<VendorApi> api_;
  mutable std::mutex list_mutex_;
  // Under the list lock: the records of "mail.json" as last read or written, the
  // changes made since that are not written yet, and the list: the one with the
  // others made on it; the forget count last read.
  std::vector<LocalMailbox> on_disk_;
  std::vector<Pending> unwritten_;
  std::vector<LocalMailbox> mailboxes_;
  std::uint64_t forgets_seen_ = 0;
  bool file_unreadable_ = false;  // under the list lock
  // What readers see, under the readers' lock: a copy of `on_disk_` and of the
  // changes not yet written.
  mutable std::mutex view_mutex_;
  std::vector<LocalMailbox> view_on_disk_;
  std::vector<Change> view_changes_;
  FileSeams seams_;  // under the list lock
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
