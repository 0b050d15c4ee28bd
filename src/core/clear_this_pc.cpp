/*
 * Wipes this computer's account data under the account lock. It signs out, clears the mail user,
 * forgets the server secrets and the stored mailboxes, then saves default settings that keep the
 * current server address.
 */
#include "core/clear_this_pc.hpp"

#include <mutex>

#include "account/account_commands.hpp"
#include "account/api_client.hpp"
#include "core/app_state.hpp"
#include "core/settings.hpp"

namespace lomarin {
namespace {

Result<void> forget_everything(AppState& state) {
  if (!state.api || !state.settings) return fail(AppError::make(codes::kInternal));
  // A sign-out that fails (server unreachable, nobody signed in) does not stop clearing.
  (void)logout(*state.api);
  if (state.mail_user) state.mail_user->set_mail_user(std::nullopt);
  LOMARIN_TRY(forget_server_secrets(*state.api));
  if (state.mailboxes) LOMARIN_TRY(state.mailboxes->forget_all_mailboxes());
  Settings fresh = default_settings();
  // The server address is carried over, so after clearing the program still points at the same
  // server.
  fresh.api_base_url = settings_snapshot(*state.settings).api_base_url;
  auto saved = save_settings(*state.settings, fresh);
  if (!saved) return fail(std::move(saved).error());
  return {};
}

}  // namespace

Reply cmd_clear_this_pc(CommandCall& call) {
  auto state = call.state();
  if (!state) return Reply::text(std::move(state).error());
  Result<void> result;
  {
    // The lock is held across the whole sequence, so no other account command can interleave with
    // the clearing.
    std::lock_guard account((*state)->account_lock);
    result = forget_everything(**state);
  }
  return Reply::from(std::move(result));
}

}  // namespace lomarin
