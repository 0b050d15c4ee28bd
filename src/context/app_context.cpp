#include "context/app_context.hpp"

#include <algorithm>
#include <array>

#include "context/app_icon.hpp"

namespace lomarin {
namespace {

// The page's content-security policy. connect-src admits only the command channel:
// the "ipc:" scheme and its loopback fallback origin.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self'; "
    "img-src 'self' data: blob:; "
    "font-src 'self'; "
    "connect-src ipc: http://ipc.localhost; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "frame-ancestors 'none'; "
    "form-action 'none'";

constexpr std::string_view kScriptSrc = "script-src 'self'";

// The framework and plugin commands the page may call; everything else of them is
// refused. The program's own commands are not gated here.
constexpr std::array<std::string_view, 33> kCapabilityCommands = {
    "plugin:autostart|disable",
    "plugin:autostart|enable",
    "plugin:autostart|is_enabled",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|remove_listener",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:window|close",
    "plugin:window|is_maximized",
    "plugin:window|minimize",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

AppContext build_app_context() {
  AppContext context;
  context.product_name = "Lomarin";
  context.version = "0.1.0";
  context.description = "Lomarin desktop client";
  context.identifier = "app.lomarin.desktop";
  context.window = WindowConfig{};
  context.content_security_policy = std::string(kContentSecurityPolicy);
  context.capability_window = "main";
  context.capability_commands.assign(kCapabilityCommands.begin(), kCapabilityCommands.end());
  context.icon_png = assets::app_icon_png();
  return context;
}

std::string content_security_policy_with(const AppContext& context, std::span<const std::string> script_hashes) {
  std::string policy = context.content_security_policy;
  if (script_hashes.empty()) return policy;
  std::string extra;
  for (const std::string& source : script_hashes) {
    extra += ' ';
    extra += source;
  }
  // Directives are separated by "; ", so the script-src sources end where the next
  // separator begins (or at the end of the text).
  std::size_t at = policy.find(kScriptSrc);
  while (at != std::string::npos && at != 0 && policy.compare(at - 2, 2, "; ") != 0) {
    at = policy.find(kScriptSrc, at + 1);
  }
  if (at == std::string::npos) {
    policy += "; ";
    policy += kScriptSrc;
    policy += extra;
    return policy;
  }
  std::size_t end = policy.find(';', at);
  if (end == std::string::npos) end = policy.size();
  policy.insert(end, extra);
  return policy;
}

bool capability_allows(const AppContext& context, std::string_view command, std::string_view window_label) {
  if (window_label != context.capability_window) return false;
  return std::find(context.capability_commands.begin(), context.capability_commands.end(), command) !=
         context.capability_commands.end();
}

bool opener_scope_allows(std::string_view url) {
  // The scheme runs up to the first ':'; it must be letters only (RFC 3986 also
  // allows digits, '+', '-', '.' after the first letter, but none of ours has them).
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!ascii_alpha(c)) return false;
    scheme += ascii_lower(c);
  }
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    // "scheme://" followed by a host: an address without one opens nothing.
    if (rest.size() < 3 || rest.substr(0, 2) != "//") return false;
    const char first = rest[2];
    return first != '/' && first != '?' && first != '#';
  }
  if (scheme == "mailto") return true;
  return false;
}

}  // namespace lomarin
