#include "mail/mail_service.hpp"

#include <set>

#include "core/log.hpp"
#include "core/seams.hpp"
#include "core/secret_store.hpp"

namespace lomarin::mail {

std::string mailbox_secret_name(const std::string& id) { return std::string(kMailboxSecretPrefix) + id; }

MailService::MailService(std::filesystem::path path, std::vector<LocalMailbox> mailboxes,
                         std::shared_ptr<VendorApi> api, bool file_unreadable)
    : path_(std::move(path)), api_(std::move(api)), mailboxes_(std::move(mailboxes)),
      file_unreadable_(file_unreadable) {}

std::shared_ptr<MailService> MailService::open(const std::filesystem::path& path, std::shared_ptr<VendorApi> api) {
  MailboxFile file = read_mailbox_file(path);
  return std::make_shared<MailService>(path, std::move(file.records), std::move(api), file.unreadable);
}

std::vector<LocalMailbox> MailService::list_mailboxes() const {
  std::lock_guard lock(list_mutex_);
  return mailboxes_;
}

std::optional<LocalMailbox> MailService::find_mailbox(const std::string& id) const {
  std::lock_guard lock(list_mutex_);
  for (const auto& m : mailboxes_) {
    if (m.id == id) return m;
  }
  return std::nullopt;
}

std::vector<LocalMailbox> MailService::local_mailboxes_for_user(const std::string& user_id) const {
  std::lock_guard lock(list_mutex_);
  std::vector<LocalMailbox> out;
  for (const auto& m : mailboxes_) {
    if (m.owner && *m.owner == user_id) out.push_back(m);
  }
  return out;
}

std::optional<std::string> MailService::current_mail_user() const {
  std::lock_guard lock(user_mutex_);
  return current_user_;
}

Result<void> MailService::save_mailboxes() {
  // A file that could not be read may still hold records someone wants back: it
  // is kept under another name rather than overwritten.
  if (file_unreadable_) {
    if (!set_aside_unreadable(path_)) return fail(AppError::make(codes::kInternal));
    file_unreadable_ = false;
    log::warn("mail.unreadable_file_kept");
  }
  return write_mailboxes(path_, mailboxes_);
}

Result<void> MailService::remove_mailbox(const std::string& id) {
  const std::string name = mailbox_secret_name(id);
  // The secret first, with no lock held: a failure leaves record and file alone.
  LOMARIN_TRY(api_->secrets().remove_chunked(name));
  Result<void> saved;
  {
    std::lock_guard lock(list_mutex_);
    std::erase_if(mailboxes_, [&](const LocalMailbox& m) { return m.id == id; });
    saved = save_mailboxes();
  }
  // A check that renewed this mailbox's token stores it while it still finds the
  // record (store_oauth_secret), so it may have done so between the first removal
  // and the record's: with the record gone, no later store can stay.
  LOMARIN_TRY(api_->secrets().remove_chunked(name));
  return saved;
}

Result<void> MailService::forget_all_mailboxes() {
  for (const auto& m : list_mailboxes()) LOMARIN_TRY(remove_mailbox(m.id));
  // Secrets without a record: records lost with an unreadable file, or left by an
  // earlier run that stopped half way.
  return api_->secrets().remove_all_starting_with(kMailboxSecretPrefix);
}

void MailService::set_mail_user(std::optional<std::string> user_id) {
  {
    std::lock_guard lock(user_mutex_);
    current_user_ = user_id;
  }
  if (!user_id) return;
  for (const auto& m : list_mailboxes()) {
    if (!m.owner || *m.owner == *user_id) continue;
    if (auto removed = remove_mailbox(m.id); !removed) {
      log::warn("mail.forget_failed", {{"code", removed.error().code}});
    }
  }
  adopt_mailboxes(*user_id);
}

void MailService::adopt_mailboxes(const std::string& user_id) {
  auto has_orphan = [](const std::vector<LocalMailbox>& list) {
    for (const auto& m : list) {
      if (!m.owner) return true;
    }
    return false;
  };
  if (!has_orphan(list_mailboxes())) return;

  // The route call runs with no lock held.
  auto answer = api_->call_route("connections.list", {}, std::nullopt, std::nullopt, false);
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
  if (current_mail_user() != user_id) return;
  std::size_t matching = 0;
  for (const auto& m : list_mailboxes()) {
    if (!m.owner && listed.count(m.id)) ++matching;
  }
  if (matching == 0) return;

  auto saved = update_mailboxes([&](std::vector<LocalMailbox>& list) {
    for (auto& m : list) {
      if (!m.owner && listed.count(m.id)) m.owner = user_id;
    }
  });
  if (!saved) log::warn("mail.adoption_failed", {{"code", saved.error().code}});
}

}  // namespace lomarin::mail
