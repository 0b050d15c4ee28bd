// Connecting a mailbox: prove on this PC that it can be opened (an IMAP sign-in
// test, or the provider's browser sign-in and then that test), register it with
// the vendor service under the signed-in account, keep its secret in the
// credential store and its record in "mail.json".
#pragma once

#include <string>

#include "core/app_error.hpp"
#include "core/command.hpp"
#include "core/strict_json.hpp"
#include "mail/connect_input.hpp"
#include "mail/mail_deps.hpp"
#include "mail/mail_service.hpp"

namespace lomarin::mail {

// The signed-in account: the session in force and its user, the mail service's
// current one or the one "users.me" names in that session (which then becomes the
// current user).
Result<MailAccount> account_user_id(MailService& service);

// The whole flow; answers the service's mailbox record as it arrived.
Result<Json> connect_mailbox(MailService& service, const ConnectInput& input, const MailDeps& deps);

// Body of mail_connect (argument `input`; a task).
Reply cmd_mail_connect(CommandCall& call, MailContext& context);

}  // namespace lomarin::mail
