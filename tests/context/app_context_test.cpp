/*
 * Tests the built-in AppContext that build_app_context returns: its identity and main-window
 * settings, its exact content security policy, how script hashes are added to that policy, which
 * plugin commands its capability grants, which addresses the opener accepts, and that its icon is
 * a complete PNG. The local split helper breaks the policy into its "; "-separated directives so
 * that single directives can be compared. Each test builds a fresh context, so no state is shared
 * between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "context/app_context.hpp"

namespace lomarin {
namespace {

// Returns every piece between occurrences of separator, empty pieces included; on the last pass at
// is npos, so at - start wraps and substr takes the rest of the text. For example, "a; b" split on
// "; " gives {"a", "b"}, and a text with no separator gives one piece. The separator must be
// non-empty, since an empty one is found again at start on every pass.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + separator.size();
  }
}

// Pins each identity and window value exactly; the window starts invisible and undecorated, and
// the capability is bound to the same "main" label as the window.
TEST(AppContext, IdentityAndWindowAreTheBuiltInValues) {
  const AppContext c = build_app_context();
  EXPECT_EQ(c.product_name, "Lomarin");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.description, "Lomarin desktop client");
  EXPECT_EQ(c.identifier, "app.lomarin.desktop");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.page, "index.html");
  EXPECT_EQ(c.window.title, "Lomarin");
  EXPECT_EQ(c.window.width, 1360);
  EXPECT_EQ(c.window.height, 860);
  EXPECT_EQ(c.window.min_width, 1100);
  EXPECT_EQ(c.window.min_height, 720);
  EXPECT_TRUE(c.window.resizable);
  EXPECT_FALSE(c.window.visible);
  EXPECT_FALSE(c.window.decorations);
  // background_rgba is compared byte by byte against four channel values, red first and alpha
  // last.
  const std::uint8_t obsidian[4] = {10, 11, 13, 255};
  EXPECT_TRUE(std::equal(std::begin(obsidian), std::end(obsidian), std::begin(c.window.background_rgba)));
  EXPECT_EQ(c.capability_window, "main");
}

// Besides the whole-text match, the length and the per-directive name checks report a reordered,
// added or renamed directive more precisely.
TEST(AppContext, PolicyIsTheExactTextOfTenDirectives) {
  const AppContext c = build_app_context();
  EXPECT_EQ(c.content_security_policy,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; font-src 'self'; "
            "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
            "form-action 'none'");
  // 219 is the byte length of the concatenated literal above, so an extra space or character
  // anywhere fails here too.
  EXPECT_EQ(c.content_security_policy.size(), 219u);
  const auto directives = split(c.content_security_policy, "; ");
  ASSERT_EQ(directives.size(), 10u);
  const std::vector<std::string> names = {"default-src", "script-src", "style-src",  "img-src",         "font-src",
                                          "connect-src", "object-src", "base-uri",   "frame-ancestors", "form-action"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(directives[i].substr(0, directives[i].find(' ')), names[i]);
  }
  // The last directive carries no separator, so the policy ends on "'none'".
  EXPECT_NE(c.content_security_policy.back(), ';');
}

TEST(AppContext, ScriptHashesJoinScriptSrcOnly) {
  const AppContext c = build_app_context();
  // Each fake hash is 8 characters of "'sha256-", then 43 characters and "='", 53 in all. The 43
  // characters plus '=' have the length of a base64 SHA-256 digest.
  const std::string h1 = "'sha256-" + std::string(43, 'A') + "='";
  const std::string h2 = "'sha256-" + std::string(43, 'b') + "='";
  ASSERT_EQ(h1.size(), 53u);

  // An empty list must leave the policy byte-identical.
  EXPECT_EQ(content_security_policy_with(c, {}), c.content_security_policy);

  const std::vector<std::string> hashes = {h1, h2};
  const std::string policy = content_security_policy_with(c, hashes);
  const auto directives = split(policy, "; ");
  ASSERT_EQ(directives.size(), 10u);
  // Hashes follow 'self' in the order given, each preceded by one space.
  EXPECT_EQ(directives[1], "script-src 'self' " + h1 + " " + h2);
  // Everything else is untouched.
  auto original = split(c.content_security_policy, "; ");
  // Putting the new script-src into the original list and comparing whole lists proves that the
  // other nine directives are unchanged.
  original[1] = directives[1];
  EXPECT_EQ(directives, original);
}

// Every command must have the form "plugin:<name>|<command>"; the count of 33 and the set size of
// 33 together rule out duplicates.
TEST(AppContext, ThirtyThreeDistinctPluginCommandsAllBoundToMain) {
  const AppContext c = build_app_context();
  ASSERT_EQ(c.capability_commands.size(), 33u);
  EXPECT_EQ(std::set<std::string>(c.capability_commands.begin(), c.capability_commands.end()).size(), 33u);
  std::map<std::string, int> per_plugin;
  for (const std::string& command : c.capability_commands) {
    ASSERT_EQ(command.rfind("plugin:", 0), 0u) << command;
    const auto bar = command.find('|');
    ASSERT_NE(bar, std::string::npos) << command;
    // 7 is the length of "plugin:", so the substring is the plugin name up to the bar.
    ++per_plugin[command.substr(7, bar - 7)];
    // capability_allows also takes a window label: only "main" passes, and another label or the
    // empty label is refused for the same command.
    EXPECT_TRUE(capability_allows(c, command, "main")) << command;
    EXPECT_FALSE(capability_allows(c, command, "other")) << command;
    EXPECT_FALSE(capability_allows(c, command, "")) << command;
  }
  // The per-plugin counts add up to the 33 checked above.
  const std::map<std::string, int> expected = {{"autostart", 3}, {"dialog", 2}, {"event", 4},
                                               {"notification", 17}, {"opener", 2}, {"window", 5}};
  EXPECT_EQ(per_plugin, expected);
}

// Refused are commands of granted plugins that are not listed, other plugins, case changes, a
// trailing space or extra letters, a missing command or prefix, plain command names and the empty
// string.
TEST(AppContext, CommandsOutsideTheCapabilityAreRefused) {
  const AppContext c = build_app_context();
  for (std::string_view command : {
           "plugin:window|maximize",        // the title bar's double click
           "plugin:window|unmaximize",      "plugin:window|set_title",       "plugin:window|show",
           "plugin:window|hide",            "plugin:window|destroy",         "plugin:webview|print",
           "plugin:tray|new",               "plugin:menu|new",               "plugin:path|resolve_directory",
           "plugin:opener|open_path",       "plugin:dialog|message",         "plugin:window|close ",
           "PLUGIN:window|close",           "plugin:Window|close",           "plugin:window|",
           "plugin:window",                 "window|close",                  "close",
           "app_ready",                     "",                              "plugin:window|closex",
       }) {
    EXPECT_FALSE(capability_allows(c, command, "main")) << command;
  }
}

// Admitted are http and https with a non-empty host, the scheme in any case, and any mailto
// address, even "mailto:" alone. Refused are other schemes, a scheme without "//" and a host, an
// empty host, no scheme, a leading space, and the empty string.
TEST(AppContext, OpenerScopeAdmitsWebAndMailAddressesOnly) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"https://example.com", true},
      {"https://example.com/path?q=1#x", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"http://127.0.0.1:8080/", true},
      {"mailto:someone@example.com", true},
      {"mailto:", true},
      {"tel:+15551234", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"ftp://example.com", false},
      {"ssh://example.com", false},
      {"smb://server/share", false},
      {"ms-settings:privacy", false},
      {"httpsx://example.com", false},
      {"http+unix://x", false},
      {"https:", false},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"http:/example.com", false},
      {"//example.com", false},
      {"example.com", false},
      {" https://example.com", false},
      {"", false},
      {"mailto", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(opener_scope_allows(url), allowed) << '"' << url << '"';
  }
}

TEST(AppContext, IconIsAnRgbaPng) {
  const AppContext c = build_app_context();
  const auto png = c.icon_png;
  // 33 bytes is the 8-byte signature plus an IHDR chunk: 4 bytes of length, 4 of type, 13 of data
  // and 4 of CRC.
  ASSERT_GT(png.size(), 33u);
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_TRUE(std::equal(signature, signature + 8, png.begin()));
  ASSERT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  // PNG stores integers big-endian; offsets 16 and 20 are the IHDR width and height.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           std::uint32_t{png[at + 3]};
  };
  EXPECT_GE(be32(16), 32u);
  EXPECT_EQ(be32(16), be32(20));  // square
  EXPECT_EQ(png[24], 8);          // 8 bits per channel
  EXPECT_EQ(png[25], 6);          // colour with alpha
  // Ends with the IEND chunk, so the whole file is there.
  EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
}

}  // namespace
}  // namespace lomarin
