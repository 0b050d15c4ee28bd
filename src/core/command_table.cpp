// The program's commands: name, where each runs, and its body. Names match exactly.
#include "core/dispatcher.hpp"
#include "core/browser_helpers.hpp"
#include "core/relay.hpp"
#include "core/save_text.hpp"
#include "core/settings.hpp"
#include "core/log_relay.hpp"

namespace lomarin {
namespace {

constexpr CommandSpec kCommands[] = {
    {"app_info", RunsOn::UiThread, cmd_app_info},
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
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace lomarin
