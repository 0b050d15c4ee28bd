// The account on this PC: status, sign-in (with a second factor), registration,
// password reset and sign-out, over the vendor-API client; and the page's generic
// door to the API, api_request.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "account/api_client.hpp"
#include "core/command.hpp"
#include "core/seams.hpp"

namespace lomarin {

struct AuthStatus {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> user_id;
  bool two_factor_required = false;
  bool operator==(const AuthStatus&) const = default;
};

// {"signedIn","email","userId","twoFactorRequired"} in that order.
Json auth_status_to_json(const AuthStatus& status);
std::string auth_status_json(const AuthStatus& status);

// A signed-in status and the session it was read in.
struct SignedIn {
  AuthStatus status;
  ApiServer session;
};

// The signed-in status from "users.me" of `server`.
Result<AuthStatus> fetch_current_user(ApiClient& client, const ApiServer& server);
// Keeps the session of a sign-in answer from `server` and reads the signed-in user
// in it.
Result<SignedIn> complete_sign_in(ApiClient& client, const ApiServer& server, const Json& answer);

// The reset token inside a pasted reset address or a bare token, or none when the
// text holds no usable token (fewer than 32 or more than 128 characters).
std::optional<std::string> reset_token_from_link(std::string_view link);

// The challenge of a sign-in that asked for a second factor, until it is answered.
struct PendingChallenge {
  std::mutex mutex;
  std::optional<std::string> challenge_id;
};

// What the account commands work on; the app layer fills it for each call.
struct AccountContext {
  ApiClient* api = nullptr;  // none: the command fails with an internal error
  std::mutex& account_lock;  // taken first, before any other lock
  PendingChallenge& pending_challenge;
  MailUserControl* mail_user = nullptr;  // none until the mail service exists
};

Reply cmd_auth_status(CommandCall& call, AccountContext& account);
Reply cmd_auth_login(CommandCall& call, AccountContext& account);
Reply cmd_auth_login_2fa(CommandCall& call, AccountContext& account);
Reply cmd_auth_register(CommandCall& call, AccountContext& account);
Reply cmd_auth_reset(CommandCall& call, AccountContext& account);
Reply cmd_auth_logout(CommandCall& call, AccountContext& account);
Reply cmd_api_request(CommandCall& call, AccountContext& account);

// decode_optional_object_arg: absent or null gives none, an object the object,
// anything else the argument-error text.
Result<std::optional<Json>, std::string> decode_optional_object_arg(const CommandCall& call, std::string_view key);
// The compact JSON text of a reply value.
std::string json_reply_body(const Json& value);

}  // namespace lomarin
