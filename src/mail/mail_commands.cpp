#include "mail/mail_commands.hpp"

namespace lomarin::mail {

Reply cmd_mail_local(CommandCall&, MailService& service) {
  Json list = Json::array();
  if (auto user = service.current_mail_user()) {
    for (const auto& m : service.local_mailboxes_for_user(*user)) {
      Json item = Json::object();
      item["id"] = m.id;
      item["lastError"] = m.last_error ? Json(*m.last_error) : Json(nullptr);
      item["lastScanAt"] = m.last_scan_at ? Json(*m.last_scan_at) : Json(nullptr);
      list.push_back(std::move(item));
    }
  }
  Json out = Json::object();
  out["mailboxes"] = std::move(list);
  return Reply::success(std::move(out));
}

Reply cmd_mail_forget(CommandCall& call, MailService& service) {
  auto id = call.text("mailboxId");
  if (!id) return Reply::text(std::move(id).error());
  return Reply::from(service.remove_mailbox(*id));
}

Reply cmd_mail_presets(CommandCall&) { return Reply::success(mail_presets_reply(oauth_availability())); }

}  // namespace lomarin::mail
