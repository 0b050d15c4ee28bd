#include "mail/mail_service.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include "core/log.hpp"
#include "core/seams.hpp"
#include "core/secret_store.hpp"

namespace lomarin::mail {

std::string mailbox_secret_name(const std::string& id) { return std::string(kMailboxSecretPrefix) + id; }

namespace {
// How long a change of the records waits for another process's hold of the file's
// lock, which lasts one read and one write of a small file.
constexpr std::chrono::seconds kFileLockWait{10};
}  // namespace

MailService::MailService(std::filesystem::path path, std::vector<LocalMailbox> mailboxes,
                         std::shared_ptr<VendorApi> api)
    : path_(std::move(path)), api_(std::move(api)), on_disk_(mailboxes), mailboxes_(std::move(mailboxes)) {}

MailService::MailService(std::filesystem::path path, MailboxFile file, std::shared_ptr<VendorApi> api)
    : path_(std::move(path)), api_(std::move(api)), on_disk_(file.records), mailboxes_(std::move(file.records)),
      file_unreadable_(file.unreadable) {}

std::shared_ptr<MailService> MailService::open(const std::filesystem::path& path, std::shared_ptr<VendorApi> api) {
  return std::make_shared<MailService>(path, read_mailbox_file(path), std::move(api));
}

const std::vector<LocalMailbox>& MailService::settled_list() const {
  // A change not yet written may belong to a session that has ended since it was
  // made: made again now, it leaves itself out.
  if (!unwritten_.empty()) {
    mailboxes_ = on_disk_;
    for (const Change& change : unwritten_) change(mailboxes_);
  }
  return mailboxes_;
}

std::vector<LocalMailbox> MailService::list_mailboxes() const {
  std::lock_guard lock(list_mutex_);
  return settled_list();
}

std::optional<LocalMailbox> MailService::find_mailbox(const std::string& id) const {
  std::lock_guard lock(list_mutex_);
  for (const auto& m : settled_list()) {
    if (m.id == id) return m;
  }
  return std::nullopt;
}

std::vector<LocalMailbox> MailService::local_mailboxes_for_user(const std::string& user_id) const {
  std::lock_guard lock(list_mutex_);
  std::vector<LocalMailbox> out;
  for (const auto& m : settled_list()) {
    if (m.owner && *m.owner == user_id) out.push_back(m);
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

Result<std::optional<FileLock>> MailService::lock_file() {
  auto lock = lock_beside(path_, kFileLockWait, seams_.lock_busy);
  if (lock) return std::optional<FileLock>(std::move(*lock));
  if (lock.error() == ENOENT) return std::optional<FileLock>();
  log::warn("mail.file_not_locked", {{"errno", lock.error()}});
  return fail(AppError::make(codes::kInternal));
}

Result<void> MailService::read_file_again() {
  MailboxFile file = read_mailbox_file(path_);
  if (file.read_error != 0) {
    // Passing (no access, no file handle left): this call fails, the next one reads again.
    log::warn("mail.file_not_read", {{"errno", file.read_error}});
    return fail(AppError::make(codes::kInternal));
  }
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
  mailboxes_ = on_disk_;
  for (const Change& change : unwritten_) change(mailboxes_);
  return {};
}

Result<void> MailService::save_mailboxes() {
  std::error_code ec;
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return fail(AppError::make(codes::kInternal));
  auto lock = lock_file();
  if (!lock) return fail(std::move(lock).error());
  LOMARIN_TRY(read_file_again());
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

Result<void> MailService::update_mailboxes(Change change) {
  std::lock_guard lock(list_mutex_);
  // The list in memory has the change whatever becomes of the save.
  change(mailboxes_);
  unwritten_.push_back(std::move(change));
  return save_mailboxes();
}

void MailService::set_file_seams_for_tests(FileSeams seams) {
  std::lock_guard lock(list_mutex_);
  seams_ = std::move(seams);
}

Result<bool> MailService::still_has_mailbox(const std::string& id) {
  std::lock_guard lock(list_mutex_);
  auto file_lock = lock_file();
  if (!file_lock) return fail(std::move(file_lock).error());
  LOMARIN_TRY(read_file_again());
  return std::any_of(mailboxes_.begin(), mailboxes_.end(), [&](const LocalMailbox& m) { return m.id == id; });
}

Result<void> MailService::remove_mailbox(const std::string& id) {
  const std::string name = mailbox_secret_name(id);
  // The secret first, with no lock held: a failure leaves record and file alone.
  LOMARIN_TRY(api_->secrets().remove_chunked(name));
  Result<void> saved = update_mailboxes(
      [id](std::vector<LocalMailbox>& list) { std::erase_if(list, [&](const LocalMailbox& m) { return m.id == id; }); });
  // A check that renewed this mailbox's token stores it while it still finds the
  // record (store_oauth_secret), so it may have done so between the first removal
  // and the record's: with the record gone, no later store can stay.
  LOMARIN_TRY(api_->secrets().remove_chunked(name));
  return saved;
}

Result<void> MailService::forget_all_mailboxes() {
  for (const auto& m : list_mailboxes()) LOMARIN_TRY(remove_mailbox(m.id));
  // Then, under the file's lock, whatever "mail.json" still holds: records written
  // meanwhile by another process (their secrets go below), or a file that cannot
  // be parsed, whose records nobody here knows. With no folder there is nothing,
  // and nothing is created.
  {
    std::lock_guard lock(list_mutex_);
    auto file_lock = lock_file();
    if (!file_lock) return fail(std::move(file_lock).error());
    if (*file_lock) {
      MailboxFile file = read_mailbox_file(path_);
      if (file.read_error != 0) return fail(AppError::make(codes::kInternal));
      if (file.unreadable) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return fail(AppError::make(codes::kInternal));
      } else if (!file.records.empty()) {
        LOMARIN_TRY(write_mailboxes(path_, {}, seams_.before_replace));
      }
    }
    on_disk_.clear();
    unwritten_.clear();
    mailboxes_.clear();
    file_unreadable_ = false;
  }
  LOMARIN_TRY(remove_kept_unreadable(path_));
  // Secrets without a record: records lost with an unreadable file, or left by an
  // earlier run that stopped half way.
  return api_->secrets().remove_all_starting_with(kMailboxSecretPrefix);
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
