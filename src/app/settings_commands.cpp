// settings_get and settings_update.
#include "app/app_commands.hpp"
#include "core/settings.hpp"

namespace lomarin {

Reply cmd_settings_get(CommandCall&, AppState& state) {
  if (!state.settings) return Reply::error(AppError::make(codes::kInternal));
  return Reply::success(settings_to_json(settings_snapshot(*state.settings)));
}

Reply cmd_settings_update(CommandCall& call, SettingsContext& context) {
  auto raw = call.required("settings");
  if (!raw) return Reply::text(std::move(raw).error());
  auto requested = settings_from_json(**raw);
  if (!requested) return Reply::text(call.arg_error("settings", requested.error()));

  if (!context.settings) return Reply::error(AppError::make(codes::kInternal));

  // A different server means a different account: forget who is signed in to the
  // mail service and drop the session of the server now in force. The previous
  // server's stored sign-in is left where it is. The session's owner makes saving
  // and dropping one step, so no call sees the new address with the old session.
  std::optional<Settings> saved;
  auto save = [&]() -> Result<bool> {
    const Settings previous = settings_snapshot(*context.settings);
    auto written = save_settings(*context.settings, *requested);
    if (!written) return fail(std::move(written).error());
    saved = std::move(written).value();
    const bool changed = saved->api_base_url != previous.api_base_url;
    if (changed && context.mail_user) context.mail_user->clear_mail_user();
    return changed;
  };
  Result<void> switched;
  if (context.session) {
    switched = context.session->switch_server(save);
  } else if (auto changed = save(); !changed) {
    switched = fail(std::move(changed).error());
  }
  if (!saved) return Reply::error(switched.error());

  // The tray icon follows keepInTray at once; it has no say in whether the save stands.
  if (context.tray) (void)context.tray->set_visible(saved->keep_in_tray);
  if (!switched) return Reply::error(switched.error());
  return Reply::success(settings_to_json(*saved));
}

}  // namespace lomarin
