// Bodies of the mail commands. Each takes the decoded call and the mail
// subsystem's own objects; the command table finds those in the application state.
#pragma once

#include "core/command.hpp"
#include "mail/mail_service.hpp"
#include "mail/presets.hpp"

namespace lomarin::mail {

// {"mailboxes": [{"id","lastError","lastScanAt"}...]} for the signed-in user; an
// empty list while nobody is.
Reply cmd_mail_local(CommandCall& call, MailService& service);
// Forgets one mailbox on this PC (`mailboxId`); null or the error.
Reply cmd_mail_forget(CommandCall& call, MailService& service);
// The presets for the connect wizard and which browser sign-ins are available.
Reply cmd_mail_presets(CommandCall& call);

}  // namespace lomarin::mail
