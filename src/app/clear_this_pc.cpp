// clear_this_pc.
#include <mutex>

#include "app/app_commands.hpp"
#include "core/settings.hpp"

namespace lomarin {
namespace {

Result<void> forget_everything(ClearThisPcContext& context) {
  if (!context.session || !context.settings) return fail(AppError::make(codes::kInternal));
  // A sign-out that fails (server unreachable, nobody signed in) does not stop clearing.
  (void)context.session->sign_out();
  if (context.mail_user) context.mail_user->clear_mail_user();
  LOMARIN_TRY(context.session->forget_server_secrets());
  if (context.mailboxes) LOMARIN_TRY(context.mailboxes->forget_all_mailboxes());
  Settings fresh = default_settings();
  fresh.api_base_url = settings_snapshot(*context.settings).api_base_url;
  auto saved = save_settings(*context.settings, fresh);
  if (!saved) return fail(std::move(saved).error());
  return {};
}

}  // namespace

Reply cmd_clear_this_pc(CommandCall&, ClearThisPcContext& context) {
  Result<void> result;
  {
    std::lock_guard account(context.account_lock);
    result = forget_everything(context);
  }
  return Reply::from(std::move(result));
}

}  // namespace lomarin
