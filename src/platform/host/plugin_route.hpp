// Where one invocation from the page goes: a program command (always callable, the
// dispatcher decides whether the name exists), a host plugin command (only the
// capability's commands, only from the window the capability names), or nowhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lomarin {

struct AppContext;

inline constexpr std::string_view kPluginPrefix = "plugin:";

struct PluginCommand {
  std::string plugin;   // "window"
  std::string command;  // "minimize"
  bool operator==(const PluginCommand&) const = default;
};

// "plugin:NAME|COMMAND" with both parts non-empty; anything else gives none.
std::optional<PluginCommand> parse_plugin_command(std::string_view name);

struct Route {
  enum class Kind { Program, Plugin, Refused };
  Kind kind = Kind::Refused;
  PluginCommand plugin;  // for Kind::Plugin
  std::string refusal;   // for Kind::Refused: the text the page is rejected with
};

// The refusal text for a plugin command the capability does not grant.
std::string plugin_not_allowed(std::string_view name);

Route route_invocation(const AppContext& context, std::string_view name, std::string_view window_label);

}  // namespace lomarin
