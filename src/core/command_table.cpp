// The program's commands: name, where each runs, and its body. Names match exactly.
#include "core/dispatcher.hpp"
#include "account/account_commands.hpp"
#include "core/clear_this_pc.hpp"
#include "core/browser_helpers.hpp"
#include "core/relay.hpp"
#include "core/save_text.hpp"
#include "core/settings.hpp"
#include "core/log_relay.hpp"
#include "core/window_control.hpp"

namespace lomarin {
namespace {

// Dispatcher::dispatch takes the first entry whose name equals the invoked name, so a name listed
// twice would only reach its first entry. UiThread entries run during dispatch itself. Task
// entries, such as clear_this_pc, settings_update and every auth_ command, are queued on the
// runtime's task pool.
constexpr CommandSpec kCommands[] = {
    {"app_info", RunsOn::UiThread, cmd_app_info},
    {"app_ready", RunsOn::UiThread, cmd_app_ready},
    {"settings_get", RunsOn::UiThread, cmd_settings_get},
    {"settings_update", RunsOn::Task, cmd_settings_update},
    {"log_event", RunsOn::UiThread, cmd_log_event},
    {"open_log_folder", RunsOn::UiThread, cmd_open_log_folder},
    {"save_text", RunsOn::Task, cmd_save_text},
    {"relay_prepare_key", RunsOn::UiThread, cmd_relay_prepare_key},
    {"relay_write_config", RunsOn::UiThread, cmd_relay_write_config},
    {"relay_wireguard_installed", RunsOn::UiThread, cmd_relay_wireguard_installed},
    {"installed_browsers", RunsOn::UiThread, cmd_installed_browsers},
    {"open_browser_extensions", RunsOn::UiThread, cmd_open_browser_extensions},
    {"reveal_extension_folder", RunsOn::UiThread, cmd_reveal_extension_folder},
    {"clear_this_pc", RunsOn::Task, cmd_clear_this_pc},
    {"api_request", RunsOn::Task, cmd_api_request},
    {"auth_status", RunsOn::Task, cmd_auth_status},
    {"auth_login", RunsOn::Task, cmd_auth_login},
    {"auth_login_2fa", RunsOn::Task, cmd_auth_login_2fa},
    {"auth_register", RunsOn::Task, cmd_auth_register},
    {"auth_reset", RunsOn::Task, cmd_auth_reset},
    {"auth_logout", RunsOn::Task, cmd_auth_logout},
};

}  // namespace

// The span views this static array, so it stays valid for the whole program; the Dispatcher
// constructor takes its entries as a vector and moves each into a shared spec.
std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace lomarin
