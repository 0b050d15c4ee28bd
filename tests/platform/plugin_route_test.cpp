// Which invocations reach the host's plugins: only the capability's commands, only
// from the window it names; program commands always go to the dispatcher.
#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "platform/host/plugin_route.hpp"

namespace lomarin {
namespace {

TEST(PluginRoute, ParsesPluginAndCommand) {
  EXPECT_EQ(parse_plugin_command("plugin:window|minimize"), (PluginCommand{"window", "minimize"}));
  EXPECT_EQ(parse_plugin_command("plugin:opener|reveal_item_in_dir"), (PluginCommand{"opener", "reveal_item_in_dir"}));
  for (const char* bad : {"window|minimize", "plugin:window", "plugin:|minimize", "plugin:window|", "plugin:a|b|c",
                          "Plugin:window|minimize", "plugin:", ""}) {
    EXPECT_FALSE(parse_plugin_command(bad)) << bad;
  }
}

TEST(PluginRoute, EveryGrantedCommandRoutesToItsPluginFromMain) {
  const AppContext ctx = build_app_context();
  ASSERT_FALSE(ctx.capability_commands.empty());
  for (const auto& name : ctx.capability_commands) {
    const Route r = route_invocation(ctx, name, "main");
    ASSERT_EQ(r.kind, Route::Kind::Plugin) << name;
    EXPECT_EQ(kPluginPrefix.data() + r.plugin.plugin + "|" + r.plugin.command, name);
    // The same command from any other window is refused.
    const Route other = route_invocation(ctx, name, "other");
    EXPECT_EQ(other.kind, Route::Kind::Refused) << name;
    EXPECT_EQ(other.refusal, name + " not allowed");
  }
}

TEST(PluginRoute, CommandsOutsideTheCapabilityAreRefusedWithText) {
  const AppContext ctx = build_app_context();
  for (const char* name : {"plugin:window|set_title", "plugin:window|maximize", "plugin:window|internal_toggle_maximize",
                           "plugin:opener|open_path", "plugin:shell|execute", "plugin:fs|read_file",
                           "plugin:webview|create_webview", "plugin:tray|set_visible", "plugin:path|resolve_directory",
                           "plugin:window|MINIMIZE", "plugin:window", "plugin:window|minimize|x"}) {
    const Route r = route_invocation(ctx, name, "main");
    EXPECT_EQ(r.kind, Route::Kind::Refused) << name;
    EXPECT_EQ(r.refusal, std::string(name) + " not allowed");
  }
}

TEST(PluginRoute, ProgramCommandsAreNotGatedByTheCapability) {
  const AppContext ctx = build_app_context();
  for (const char* name : {"app_ready", "settings_get", "no_such_command", "window|minimize", ""}) {
    EXPECT_EQ(route_invocation(ctx, name, "main").kind, Route::Kind::Program) << name;
    EXPECT_EQ(route_invocation(ctx, name, "other").kind, Route::Kind::Program) << name;
  }
}

}  // namespace
}  // namespace lomarin
