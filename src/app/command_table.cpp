// The program's commands: name, where each runs, and its body. Names match exactly.
#include "app/command_table.hpp"

#include "account/account_commands.hpp"
#include "account/api_client.hpp"
#include "app/app_commands.hpp"
#include "desktop/browser_helpers.hpp"
#include "desktop/log_relay.hpp"
#include "desktop/relay.hpp"
#include "desktop/save_text.hpp"
#include "mail/mail_check.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_connect.hpp"
#include "picture/commands.hpp"

namespace lomarin {

void StateSlot::set(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

std::shared_ptr<AppState> StateSlot::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string state_not_managed(std::string_view command) {
  std::string out = "state not managed for field `state` on command `";
  out.append(command).append("`. You must call `.manage()` before using this command");
  return out;
}

namespace {

// The bodies' three shapes. The state is fetched when the command runs and kept
// alive until the body returns.

// A body that takes a context built from the state for this call.
template <class Context>
CommandBody with_context(std::shared_ptr<StateSlot> slot, Context (*pick)(AppState&),
                         Reply (*body)(CommandCall&, Context&)) {
  return [slot = std::move(slot), pick, body](CommandCall& call) -> Reply {
    auto state = slot->get();
    if (!state) return Reply::text(state_not_managed(call.name()));
    Context context = pick(*state);
    return body(call, context);
  };
}

// A body that takes one object the state owns.
template <class Object>
CommandBody with_part(std::shared_ptr<StateSlot> slot, Object& (*pick)(AppState&),
                      Reply (*body)(CommandCall&, Object&)) {
  return [slot = std::move(slot), pick, body](CommandCall& call) -> Reply {
    auto state = slot->get();
    if (!state) return Reply::text(state_not_managed(call.name()));
    return body(call, pick(*state));
  };
}

// A body of this layer, which takes the whole state.
CommandBody with_state(std::shared_ptr<StateSlot> slot, Reply (*body)(CommandCall&, AppState&)) {
  return [slot = std::move(slot), body](CommandCall& call) -> Reply {
    auto state = slot->get();
    if (!state) return Reply::text(state_not_managed(call.name()));
    return body(call, *state);
  };
}

// A body that acts for the account of the session it was pressed in but takes
// its session itself as it starts: refused, before it runs, when that session
// ended while the invocation waited for a thread (someone else may be signed in).
CommandBody in_pressed_session(std::shared_ptr<StateSlot> slot, CommandBody body) {
  return [slot = std::move(slot), body = std::move(body)](CommandCall& call) -> Reply {
    const auto& pressed = call.invocation().session;
    if (auto state = slot->get(); state && state->api && pressed && *pressed != state->api->session_generation()) {
      return Reply::error(AppError::make(codes::kUnauthenticated));
    }
    return body(call);
  };
}

AccountContext account_of(AppState& s) {
  return AccountContext{s.api.get(), s.account_lock, s.pending_challenge, s.mail.get()};
}
SettingsContext settings_of(AppState& s) {
  return SettingsContext{s.settings.get(), s.tray.get(), s.api.get(), s.mail.get()};
}
ClearThisPcContext clear_this_pc_of(AppState& s) {
  return ClearThisPcContext{s.account_lock, s.settings.get(), s.api.get(), s.mail.get(), s.mail.get()};
}
SaveTextContext save_text_of(AppState& s) { return SaveTextContext{s.runtime, s.save_dialog}; }
PendingRelayKeys& relay_keys_of(AppState& s) { return s.relay_keys; }
mail::MailService& mail_of(AppState& s) { return *s.mail; }
mail::MailContext mail_context_of(AppState& s) { return mail::MailContext{s.mail.get(), s.mail_deps}; }
picture::PictureJobs& picture_jobs_of(AppState& s) { return *s.picture_jobs; }

}  // namespace

std::vector<CommandSpec> app_command_table(std::shared_ptr<StateSlot> slot) {
  return {
      {"app_info", RunsOn::UiThread, cmd_app_info},
      {"app_ready", RunsOn::UiThread, with_state(slot, cmd_app_ready)},
      {"settings_get", RunsOn::UiThread, with_state(slot, cmd_settings_get)},
      {"settings_update", RunsOn::Keyring, with_context(slot, settings_of, cmd_settings_update)},
      {"log_event", RunsOn::UiThread, cmd_log_event},
      {"open_log_folder", RunsOn::UiThread, cmd_open_log_folder},
      {"save_text", RunsOn::Task, with_context(slot, save_text_of, cmd_save_text)},
      {"relay_prepare_key", RunsOn::UiThread, with_part(slot, relay_keys_of, cmd_relay_prepare_key)},
      {"relay_write_config", RunsOn::UiThread, with_part(slot, relay_keys_of, cmd_relay_write_config)},
      {"relay_wireguard_installed", RunsOn::UiThread, cmd_relay_wireguard_installed},
      {"installed_browsers", RunsOn::UiThread, cmd_installed_browsers},
      {"open_browser_extensions", RunsOn::UiThread, cmd_open_browser_extensions},
      {"reveal_extension_folder", RunsOn::UiThread, cmd_reveal_extension_folder},
      {"clear_this_pc", RunsOn::Keyring, with_context(slot, clear_this_pc_of, cmd_clear_this_pc)},
      {"api_request", RunsOn::Blocking, with_context(slot, account_of, cmd_api_request)},
      {"auth_status", RunsOn::Keyring, with_context(slot, account_of, cmd_auth_status)},
      {"auth_login", RunsOn::Keyring, with_context(slot, account_of, cmd_auth_login)},
      {"auth_login_2fa", RunsOn::Keyring, with_context(slot, account_of, cmd_auth_login_2fa)},
      {"auth_register", RunsOn::Keyring, with_context(slot, account_of, cmd_auth_register)},
      {"auth_reset", RunsOn::Blocking, with_context(slot, account_of, cmd_auth_reset)},
      {"auth_logout", RunsOn::Keyring, with_context(slot, account_of, cmd_auth_logout)},
      {"mail_presets", RunsOn::UiThread, mail::cmd_mail_presets},
      {"mail_local", RunsOn::UiThread, with_part(slot, mail_of, mail::cmd_mail_local)},
      {"mail_forget", RunsOn::Keyring, with_part(slot, mail_of, mail::cmd_mail_forget)},
      {"mail_connect", RunsOn::OwnThread,
       in_pressed_session(slot, with_context(slot, mail_context_of, mail::cmd_mail_connect))},
      {"mail_scan", RunsOn::OwnThread, with_context(slot, mail_context_of, mail::cmd_mail_scan)},
      {"post_analyze", RunsOn::Task, with_part(slot, picture_jobs_of, picture::post_analyze)},
      {"post_export", RunsOn::Task, with_part(slot, picture_jobs_of, picture::post_export)},
  };
}

namespace {

// The session generation of the API client: one atomic read, no lock held across
// anything, so the UI thread never waits on it.
SessionClock session_clock_of(std::shared_ptr<StateSlot> slot) {
  return [slot = std::move(slot)]() -> std::optional<std::uint64_t> {
    auto state = slot->get();
    if (!state || !state->api) return std::nullopt;
    return state->api->session_generation();
  };
}

}  // namespace

AppDispatcher::AppDispatcher(Runtime& runtime)
    : slot_(std::make_shared<StateSlot>()),
      dispatcher_(runtime, app_command_table(slot_), session_clock_of(slot_)) {}

}  // namespace lomarin
