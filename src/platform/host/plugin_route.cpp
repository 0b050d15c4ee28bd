/*
 * Sorts one page invocation by its name. A name without the plugin prefix is a program command. A
 * prefixed name becomes a plugin command only if it parses, comes from the capability's window and
 * the capability grants it. Any other prefixed name is refused with a fixed text.
 */
#include "platform/host/plugin_route.hpp"

#include "context/app_context.hpp"

namespace lomarin {

// Strips the prefix and splits at the first bar: "plugin:window|minimize" gives plugin "window"
// and command "minimize".
std::optional<PluginCommand> parse_plugin_command(std::string_view name) {
  if (!name.starts_with(kPluginPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view plugin = rest.substr(0, bar);
  std::string_view command = rest.substr(bar + 1);
  // "plugin:|x", "plugin:window|" and "plugin:window|a|b" all give none.
  if (plugin.empty() || command.empty() || command.find('|') != std::string_view::npos) return std::nullopt;
  return PluginCommand{std::string(plugin), std::string(command)};
}

std::string plugin_not_allowed(std::string_view name) {
  std::string out(name);
  out.append(" not allowed");
  return out;
}

Route route_invocation(const AppContext& context, std::string_view name, std::string_view window_label) {
  Route route;
  if (!name.starts_with(kPluginPrefix)) {
    route.kind = Route::Kind::Program;
    return route;
  }
  // Parsing happens only after the prefix test, so a malformed prefixed name is refused rather
  // than passed to the program's dispatcher.
  auto parsed = parse_plugin_command(name);
  // Granted commands are bound to the capability's window; the capability check
  // compares the label too, the explicit test keeps that true whatever it holds.
  if (!parsed || window_label != context.capability_window || !capability_allows(context, name, window_label)) {
    route.kind = Route::Kind::Refused;
    route.refusal = plugin_not_allowed(name);
    return route;
  }
  route.kind = Route::Kind::Plugin;
  route.plugin = std::move(*parsed);
  return route;
}

}  // namespace lomarin
