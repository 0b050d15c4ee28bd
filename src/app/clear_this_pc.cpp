// clear_this_pc.
#include <mutex>

#include "app/app_commands.hpp"
#include "core/settings.hpp"

namespace lomarin {
namespace {

Result<void> forget_everything(AppState& state) {
  if (!state.session || !state.settings) return fail(AppError::make(codes::kInternal));
  // A sign-out that fails (server unreachable, nobody signed in) does not stop clearing.
  (void)state.session->sign_out();
  if (state.mail_user) state.mail_user->set_mail_user(std::nullopt);
  LOMARIN_TRY(state.session->forget_server_secrets());
  if (state.mailboxes) LOMARIN_TRY(state.mailboxes->forget_all_mailboxes());
  Settings fresh = default_settings();
  fresh.api_base_url = settings_snapshot(*state.settings).api_base_url;
  auto saved = save_settings(*state.settings, fresh);
  if (!saved) return fail(std::move(saved).error());
  return {};
}

}  // namespace

Reply cmd_clear_this_pc(CommandCall&, AppState& state) {
  Result<void> result;
  {
    std::lock_guard account(state.account_lock);
    result = forget_everything(state);
  }
  return Reply::from(std::move(result));
}

}  // namespace lomarin
