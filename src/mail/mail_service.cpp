#include "mail/mail_service.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include "core/log.hpp"
#include "core/seams.hpp"
#include "core/secret_store.hpp"
#include "core/secret_text.hpp"

namespace lomarin::mail {

std::string mailbox_secret_name(const std::string& id) { return std::string(kMailboxSecretPrefix) + id; }

namespace {

// The forget count as the lock file holds it: decimal digits; nothing (a lock file
// of an older version, or none yet) is none.
std::uint64_t parse_forget_count(std::string_view note) {
  std::uint64_t n = 0;
  for (char c : note) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

constexpr std::size_t kMaxNoteBytes = 24;

}  // namespace

MailService::MailService(std::filesystem::path path, std::vector<LocalMailbox> mailboxes,
                         std::shared_ptr<VendorApi> api)
    : path_(std::move(path)), api_(std::move(api)), on_disk_(mailboxes), mailboxes_(std::move(mailboxes)) {
  forgets_seen_ = forget_count_now();
  view_on_disk_ = on_disk_;
}

MailService::MailService(std::filesystem::path path, MailboxFile file, std::shared_ptr<VendorApi> api)
    : path_(std::move(path)), api_(std::move(api)), on_disk_(file.records), mailboxes_(std::move(file.records)),
      file_unreadable_(file.unreadable) {
  forgets_seen_ = forget_count_now();
  view_on_disk_ = on_disk_;
}

std::shared_ptr<MailService> MailService::open(const std::filesystem::path& path, std::shared_ptr<VendorApi> api) {
  return std::make_shared<MailService>(path, read_mailbox_file(path), std::move(api));
}

std::uint64_t MailService::forget_count_now() const {
  auto note = read_file_bounded(lock_file_of(path_), kMaxNoteBytes);
  return note ? parse_forget_count(*note) : 0;
}

void MailService::settle() {
  mailboxes_ = on_disk_;
  for (const Pending& p : unwritten_) p.change(mailboxes_);
}

void MailService::publish() {
  std::vector<Change> changes;
  changes.reserve(unwritten_.size());
  for (const Pending& p : unwritten_) changes.push_back(p.change);
  std::lock_guard view(view_mutex_);
  view_on_disk_ = on_disk_;
  view_changes_ = std::move(changes);
}

std::vector<LocalMailbox> MailService::settled_copy() const {
  std::lock_guard view(view_mutex_);
  std::vector<LocalMailbox> list = view_on_disk_;
  // A change not yet written may belong to a session that has ended since it was
  // made: made again now, it leaves itself out.
  for (const Change& change : view_changes_) change(list);
  return list;
}

std::vector<LocalMailbox> MailService::list_mailboxes() const { return settled_copy(); }

std::optional<LocalMailbox> MailService::find_mailbox(const std::string& id) const {
  for (auto& m : settled_copy()) {
    if (m.id == id) return std::move(m);
  }
  return std::nullopt;
}

std::vector<LocalMailbox> MailService::local_mailboxes_for_user(const std::string& user_id) const {
  std::vector<LocalMailbox> out;
  for (auto& m : settled_copy()) {
    if (m.owner && *m.owner == user_id) out.push_back(std::move(m));
  }
  return out;
}

std::optional<std::string> MailService::current_mail_user() const {
  std::lock_guard lock(user_mutex_);
  if (!in_force(user_generation_)) return std::nullopt;
  return current_user_;
}

std::optional<std::string> MailService::mail_user_of(const ApiServer& session) const {
  std::lock_guard lock(user_mutex_);
  if (user_generation_ != session.generation || !in_force(session.generation)) return std::nullopt;
  return current_user_;
}

Result<std::optional<FileLock>> MailService::lock_file(const std::filesystem::path& path, const FileSeams& seams) {
  auto lock = lock_beside(path, seams.lock_wait, seams.lock_busy);
  if (lock) return std::optional<FileLock>(std::move(*lock));
  if (lock.error() == ENOENT) return std::optional<FileLock>();
  log::warn("mail.file_not_locked", {{"errno", lock.error()}});
  return fail(AppError::make(codes::kInternal));
}

Result<void> MailService::read_file_again(const std::optional<FileLock>& lock) {
  std::uint64_t forgets = 0;
  if (lock) {
    auto note = lock->read_note(kMaxNoteBytes);
    if (!note) {
      log::warn("mail.file_not_read", {{"errno", note.error()}});
      return fail(AppError::make(codes::kInternal));
    }
    forgets = parse_forget_count(*note);
  }
  MailboxFile file = read_mailbox_file(path_);
  if (file.read_error != 0) {
    // Passing (no access, no file handle left): this call fails, the next one reads again.
    log::warn("mail.file_not_read", {{"errno", file.read_error}});
    return fail(AppError::make(codes::kInternal));
  }
  // Every mailbox was forgotten since a change was begun: it is not written now.
  const auto stale = [forgets](const Pending& p) { return p.begun != forgets; };
  if (std::any_of(unwritten_.begin(), unwritten_.end(), stale)) {
    log::info("mail.changes_dropped_after_forget");
    for (const Pending& p : unwritten_) {
      if (stale(p)) *p.dropped = true;
    }
    std::erase_if(unwritten_, stale);
  }
  forgets_seen_ = forgets;
  if (file.holds_list) {
    if (file.records != on_disk_) log::info("mail.file_changed_elsewhere");
    on_disk_ = std::move(file.records);
  } else if (!file.exists) {
    // Gone (the forget run removes a file it cannot read): no records.
    on_disk_.clear();
  }
  // Otherwise the records last read or written here stay: the file was written
  // over with something that is not a list (it is kept aside first), or is not a
  // file (the save fails).
  file_unreadable_ = file.unreadable;
  settle();
  return {};
}

Result<void> MailService::save_mailboxes() {
  std::error_code ec;
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return fail(AppError::make(codes::kInternal));
  auto lock = lock_file(path_, seams_);
  if (!lock) return fail(std::move(lock).error());
  LOMARIN_TRY(read_file_again(*lock));
  // A file that could not be parsed may still hold records someone wants back: it
  // is kept under another name rather than overwritten. One that is gone by now
  // needs no keeping.
  if (file_unreadable_) {
    auto kept = set_aside_unreadable(path_);
    if (!kept) return fail(AppError::make(codes::kInternal));
    file_unreadable_ = false;
    if (*kept) log::warn("mail.unreadable_file_kept");
  }
  LOMARIN_TRY(write_mailboxes(path_, mailboxes_, seams_.before_replace));
  on_disk_ = mailboxes_;
  unwritten_.clear();
  return {};
}

Result<void> MailService::update_mailboxes(Change change, IfSaveFails if_fails, std::optional<std::uint64_t> begun) {
  std::lock_guard lock(list_mutex_);
  auto dropped = std::make_shared<bool>(false);
  // The list in memory has the change while it waits for its save, and after it
  // unless it is withdrawn.
  change(mailboxes_);
  unwritten_.push_back(Pending{std::move(change), begun.value_or(forgets_seen_), dropped});
  if (if_fails == IfSaveFails::Keep) publish();
  Result<void> saved = save_mailboxes();
  if (!saved && !*dropped && if_fails == IfSaveFails::Withdraw) {
    std::erase_if(unwritten_, [&](const Pending& p) { return p.dropped == dropped; });
    settle();
  }
  publish();
  if (*dropped) return fail(AppError::make(codes::kUnauthenticated));
  return saved;
}

void MailService::set_file_seams_for_tests(FileSeams seams) {
  std::lock_guard lock(list_mutex_);
  seams_ = std::move(seams);
}

Result<bool> MailService::still_has_mailbox(const std::string& id) {
  std::lock_guard lock(list_mutex_);
  auto file_lock = lock_file(path_, seams_);
  if (!file_lock) return fail(std::move(file_lock).error());
  auto read = read_file_again(*file_lock);
  publish();
  if (!read) return fail(std::move(read).error());
  return std::any_of(mailboxes_.begin(), mailboxes_.end(), [&](const LocalMailbox& m) { return m.id == id; });
}

Result<void> MailService::remove_mailbox(const std::string& id) {
  const std::string name = mailbox_secret_name(id);
  SecretStore& secrets = api_->secrets();
  // The secret is read first, so that it can be put back if the record stays. No
  // lock is held across these calls: a failure leaves record and file alone.
  auto held = secrets.read_chunked(name);
  if (!held) return fail(std::move(held).error());
  std::optional<SecretText> secret;
  if (*held) secret.emplace(std::move(**held));
  LOMARIN_TRY(secrets.remove_chunked(name));
  auto remove_records = [id](std::vector<LocalMailbox>& list) {
    std::erase_if(list, [&](const LocalMailbox& m) { return m.id == id; });
  };
  Result<void> saved = update_mailboxes(remove_records, IfSaveFails::Withdraw);
  // Dropped for a forget since: the record is gone all the same.
  if (!saved && saved.error().code == codes::kUnauthenticated) saved = {};
  if (!saved) {
    // The record stays, so its secret comes back (unless something stored one meanwhile).
    if (secret && find_mailbox(id)) {
      auto now = secrets.read_chunked(name);
      bool restored = false;
      if (now && *now) {
        SecretText stored_meanwhile(std::move(**now));
        restored = true;
      } else if (now) {
        restored = bool(secrets.write_chunked(name, secret->view()));
      }
      if (!restored) {
        // Neither half can be kept whole now: the record goes at the next save.
        log::warn("mail.secret_not_restored");
        (void)update_mailboxes(remove_records, IfSaveFails::Keep);
      }
    }
    return saved;
  }
  // A check that renewed this mailbox's token stores it while it still finds the
  // record (store_oauth_secret), so it may have done so between the first removal
  // and the record's: with the record gone, no later store can stay.
  LOMARIN_TRY(secrets.remove_chunked(name));
  return {};
}

MailService::ForgetReport MailService::forget_everything() {
  SecretStore& secrets = api_->secrets();
  struct Left {
    AppError error;
    std::string what;
  };
  // 1. The secret of every record, each tried whatever became of the others.
  std::vector<Left> secrets_left;
  std::set<std::string> stuck;  // ids whose secret stays
  for (const auto& m : list_mailboxes()) {
    if (stuck.count(m.id)) continue;
    const std::string name = mailbox_secret_name(m.id);
    if (auto removed = secrets.remove_chunked(name); !removed) {
      stuck.insert(m.id);
      secrets_left.push_back({removed.error(), "the password of the mailbox " + m.address + " (keyring entry " + name + ")"});
    }
  }

  // 2. Under the file's lock (the list lock is not held: keyring calls follow): the
  // forget count moves on, so that nothing begun before is written after; every
  // mailbox secret goes, those of records written meanwhile by another process
  // too; then the records. Holding the file's lock across it keeps a connect's
  // record out of the file unless its secret was stored after this.
  const FileSeams seams = [&] {
    std::lock_guard lock(list_mutex_);
    return seams_;
  }();
  std::vector<Left> files_left;
  const std::string records_named = "the mailbox records (" + path_.string() + ")";
  Result<void> all_secrets;
  std::optional<std::uint64_t> forgets;
  std::optional<std::vector<LocalMailbox>> written;  // what the file holds now, when known
  bool file_unreadable = false;
  {
    auto file_lock = lock_file(path_, seams);
    if (!file_lock) {
      files_left.push_back({file_lock.error(), records_named});
      all_secrets = secrets.remove_all_starting_with(kMailboxSecretPrefix);
    } else if (!*file_lock) {
      // No folder: no file, and nothing is created.
      all_secrets = secrets.remove_all_starting_with(kMailboxSecretPrefix);
      written.emplace();
    } else {
      FileLock& held = **file_lock;
      auto note = held.read_note(kMaxNoteBytes);
      const std::uint64_t next = (note ? parse_forget_count(*note) : 0) + 1;
      if (note && held.write_note(std::to_string(next))) {
        forgets = next;
      } else {
        files_left.push_back({AppError::make(codes::kInternal), records_named});
      }
      all_secrets = secrets.remove_all_starting_with(kMailboxSecretPrefix);
      // Every secret went after all: no record needs keeping for its secret.
      if (all_secrets) stuck.clear();
      MailboxFile file = read_mailbox_file(path_);
      if (file.read_error != 0) {
        files_left.push_back({AppError::make(codes::kInternal), records_named});
      } else if (file.unreadable) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
          files_left.push_back({AppError::make(codes::kInternal), records_named});
          file_unreadable = true;
        } else {
          written.emplace();
        }
      } else if (file.holds_list) {
        std::vector<LocalMailbox> list = file.records;
        std::erase_if(list, [&](const LocalMailbox& m) { return !stuck.count(m.id); });
        if (list == file.records || write_mailboxes(path_, list, seams.before_replace)) {
          written = std::move(list);
        } else {
          files_left.push_back({AppError::make(codes::kInternal), records_named});
        }
      } else {
        // Nothing, or no file at its name (a folder): no records.
        written.emplace();
      }
    }
  }
  // The list in memory: nothing begun before is kept; what the file could not
  // lose yet goes at the next save.
  auto keep_stuck = [stuck](std::vector<LocalMailbox>& list) {
    std::erase_if(list, [&](const LocalMailbox& m) { return !stuck.count(m.id); });
  };
  {
    std::lock_guard lock(list_mutex_);
    if (forgets) forgets_seen_ = *forgets;
    for (const Pending& p : unwritten_) *p.dropped = true;
    unwritten_.clear();
    if (written) {
      on_disk_ = std::move(*written);
      file_unreadable_ = false;
    } else {
      if (file_unreadable) file_unreadable_ = true;
      unwritten_.push_back(Pending{keep_stuck, forgets_seen_, std::make_shared<bool>(false)});
    }
    settle();
    publish();
  }

  // 3. The copies kept aside from unreadable files.
  if (auto removed = remove_kept_unreadable(path_); !removed) {
    files_left.push_back({removed.error(), "copies of an unreadable mailbox list beside " + path_.string()});
  }

  ForgetReport report;
  if (!all_secrets) {
    if (secrets_left.empty()) {
      secrets_left.push_back({all_secrets.error(), "mailbox passwords (keyring entries starting with \"" +
                                                       std::string(kMailboxSecretPrefix) + "\")"});
    }
  } else {
    secrets_left.clear();
  }
  for (const auto* left : {&secrets_left, &files_left}) {
    for (const Left& l : *left) {
      if (!report.error) report.error = l.error;
      report.kept.push_back(l.what);
    }
  }
  if (report.error) log::warn("mail.not_all_forgotten", {{"code", report.error->code}, {"count", report.kept.size()}});
  return report;
}

Result<void> MailService::forget_all_mailboxes() {
  ForgetReport report = forget_everything();
  if (report.error) return fail(std::move(*report.error));
  return {};
}

void MailService::clear_mail_user() {
  std::lock_guard lock(user_mutex_);
  current_user_.reset();
  ++user_turn_;
}

bool MailService::take_mail_user(std::optional<std::uint64_t> turn, const ApiServer& session,
                                 const std::optional<std::string>& user_id) {
  std::lock_guard lock(user_mutex_);
  if (turn && user_turn_ != *turn) return false;
  // Learned in a session that has ended: the session in force has a user of its own.
  if (!in_force(session.generation)) return false;
  current_user_ = user_id;
  user_generation_ = session.generation;
  ++user_turn_;
  return true;
}

void MailService::set_mail_user(const ApiServer& session, std::optional<std::string> user_id) {
  if (take_mail_user(std::nullopt, session, user_id)) apply_mail_user(session, user_id);
}

std::uint64_t MailService::mail_user_turn() const {
  std::lock_guard lock(user_mutex_);
  return user_turn_;
}

bool MailService::set_mail_user_since(std::uint64_t turn, const ApiServer& session,
                                      std::optional<std::string> user_id) {
  if (!take_mail_user(turn, session, user_id)) return false;
  apply_mail_user(session, user_id);
  return true;
}

void MailService::apply_mail_user(const ApiServer& session, const std::optional<std::string>& user_id) {
  if (!user_id) return;
  for (const auto& m : list_mailboxes()) {
    if (!m.owner || *m.owner == *user_id) continue;
    // Another account signed in meanwhile (or this one signed out): the session in
    // force forgets what is not its own.
    if (mail_user_of(session) != user_id) return;
    if (auto removed = remove_mailbox(m.id); !removed) {
      log::warn("mail.forget_failed", {{"code", removed.error().code}});
    }
  }
  adopt_mailboxes(MailAccount{session, *user_id});
}

void MailService::adopt_mailboxes(const MailAccount& account) {
  auto has_orphan = [](const std::vector<LocalMailbox>& list) {
    for (const auto& m : list) {
      if (!m.owner) return true;
    }
    return false;
  };
  if (!has_orphan(list_mailboxes())) return;

  // The route call runs with no lock held, in the account's own session: once that
  // has ended, nothing is asked and no answer is taken.
  auto answer = api_->call_in_session(account.session, "connections.list", {}, std::nullopt);
  if (!answer) {
    log::info("mail.adoption_deferred", {{"code", answer.error().code}});
    return;
  }
  std::set<std::string> listed;
  if (answer->is_object()) {
    auto it = answer->find("mailboxes");
    if (it != answer->end() && it->is_array()) {
      for (const auto& item : *it) {
        if (!item.is_object()) continue;
        auto id = item.find("id");
        if (id != item.end() && id->is_string()) listed.insert(id->get<std::string>());
      }
    }
  }
  // The signed-in user may have changed while the service was asked.
  if (mail_user_of(account.session) != account.user_id) return;
  std::size_t matching = 0;
  for (const auto& m : list_mailboxes()) {
    if (!m.owner && listed.count(m.id)) ++matching;
  }
  if (matching == 0) return;

  auto saved = update_in_session(account.session, [listed, user_id = account.user_id](std::vector<LocalMailbox>& list) {
    for (auto& m : list) {
      if (!m.owner && listed.count(m.id)) m.owner = user_id;
    }
  });
  // A session that ended meanwhile has nothing adopted for it: nothing to report.
  if (!saved && saved.error().code != codes::kUnauthenticated) {
    log::warn("mail.adoption_failed", {{"code", saved.error().code}});
  }
}

}  // namespace lomarin::mail
