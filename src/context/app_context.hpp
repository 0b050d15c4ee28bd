// The program's built-in configuration: identity, the one window, the page's
// content-security policy, the plugin commands the page may call, the window icon,
// and the embedded front-end files. Fixed at build time; read-only at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lomarin {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Lomarin";
  int width = 1360;
  int height = 860;
  int min_width = 1100;
  int min_height = 720;
  bool resizable = true;
  bool visible = false;
  bool decorations = false;
  std::uint8_t background_rgba[4] = {10, 11, 13, 255};
};

// One embedded file, decompressed.
struct Asset {
  std::string bytes;
  std::string_view content_type;
};

// The front end's files, Brotli-compressed in a perfect-hash table generated at
// build time from the front end's build output.
class AssetTable {
 public:
  // The decompressed bytes of the file at `path` (absolute, e.g. "/index.html"),
  // or none when the key is absent or its value does not decompress.
  static std::optional<Asset> lookup(std::string_view path);
  // Every key, in table order (tests and tools).
  static std::vector<std::string_view> keys();
};

struct AppContext {
  std::string product_name = "Lomarin";
  std::string version = "0.1.0";
  std::string description = "Lomarin desktop client";
  std::string identifier = "app.lomarin.desktop";
  WindowConfig window;
  // The page's policy; the host appends its own script hashes to script-src.
  std::string content_security_policy;
  // The window label every granted plugin command is bound to.
  std::string capability_window = "main";
  // "plugin:NAME|COMMAND" names the page may call.
  std::vector<std::string> capability_commands;
  // The default window icon as PNG bytes.
  std::span<const unsigned char> icon_png;
};

AppContext build_app_context();

// The policy text with extra script-src sources appended (the host's own script hashes).
std::string content_security_policy_with(const AppContext& context, std::span<const std::string> script_hashes);

// True when the page in window `window_label` may call the plugin command
// `command` ("plugin:window|minimize").
bool capability_allows(const AppContext& context, std::string_view command, std::string_view window_label);

// The opener's URL scope: http, https and mailto addresses only.
bool opener_scope_allows(std::string_view url);

}  // namespace lomarin
