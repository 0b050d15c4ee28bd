// Start-up decisions: the command-line flags, the started-minimized rule, the
// close request, the tray menu, app_ready and show_main_window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_commands.hpp"
#include "core/command_line.hpp"
#include "app/command_table.hpp"
#include "core/settings.hpp"
#include "core/window_control.hpp"
#include "support/recording_responder.hpp"

namespace lomarin {
namespace {

TEST(CommandLine, FlagsMatchOnlyWholeArgumentsAnywhere) {
  struct Case {
    std::vector<std::string> args;
    bool forget;
    bool minimized;
  };
  const Case cases[] = {
      {{"/usr/bin/lomarin"}, false, false},
      {{"/usr/bin/lomarin", "--forget-this-pc"}, true, false},
      {{"/usr/bin/lomarin", "--minimized", "--forget-this-pc"}, true, true},
      {{"/usr/bin/lomarin", "x", "y", "--minimized"}, false, true},
      // The program path is searched too.
      {{"--forget-this-pc"}, true, false},
      {{"--minimized", "other"}, false, true},
      // Not the flags: other case, an equals sign, a single dash, a prefix, spaces.
      {{"lomarin", "--FORGET-THIS-PC", "--Minimized"}, false, false},
      {{"lomarin", "--forget-this-pc=1", "--minimized=true"}, false, false},
      {{"lomarin", "-forget-this-pc", "-minimized"}, false, false},
      {{"lomarin", "--forget-this-pc-now", "--minimize"}, false, false},
      {{"lomarin", " --minimized", "--minimized "}, false, false},
      // Bytes that are not valid text never match and do not stop anything.
      {{"lomarin", "--minimized\xff", "\xc3"}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_flag(c.args, kForgetThisPcFlag), c.forget) << ::testing::PrintToString(c.args);
    EXPECT_EQ(has_flag(c.args, kMinimizedFlag), c.minimized) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, CollectsEveryArgumentAsBytes) {
  char a0[] = "/opt/lomarin";
  char a1[] = "--minimized";
  char a2[] = "caf\xc3";
  char* argv[] = {a0, a1, a2, nullptr};
  const auto args = collect_args(3, argv);
  EXPECT_EQ(args, (std::vector<std::string>{"/opt/lomarin", "--minimized", "caf\xc3"}));
  EXPECT_TRUE(collect_args(0, nullptr).empty());
}

TEST(CommandLine, StartedMinimizedNeedsKeepInTrayAndTheFlag) {
  const std::vector<std::string> with{"lomarin", "--minimized"};
  const std::vector<std::string> without{"lomarin"};
  EXPECT_TRUE(started_minimized_from(true, with));
  EXPECT_FALSE(started_minimized_from(false, with));
  EXPECT_FALSE(started_minimized_from(true, without));
  EXPECT_FALSE(started_minimized_from(false, without));
}

TEST(CloseRequest, HidesOnlyWhileKeepInTrayIsOn) {
  Settings s = default_settings();
  s.keep_in_tray = true;
  EXPECT_EQ(close_request_action(s), CloseAction::Hide);
  s.keep_in_tray = false;
  EXPECT_EQ(close_request_action(s), CloseAction::Close);
}

TEST(TrayMenu, ItemIdsMapToActions) {
  EXPECT_EQ(tray_menu_action("open"), TrayMenuAction::ShowWindow);
  EXPECT_EQ(tray_menu_action("quit"), TrayMenuAction::Quit);
  for (const char* other : {"", "Open", "QUIT", "main", "open "}) {
    EXPECT_EQ(tray_menu_action(other), TrayMenuAction::Ignore) << other;
  }
}

class RecordingWindow : public MainWindow {
 public:
  void show() override { ops.push_back("show"); }
  void unminimize() override { ops.push_back("unminimize"); }
  void focus() override { ops.push_back("focus"); }
  void hide() override { ops.push_back("hide"); }
  std::vector<std::string> ops;
};

TEST(ShowMainWindow, ShowsUnminimizesAndFocusesInOrder) {
  RecordingWindow w;
  show_main_window(&w);
  EXPECT_EQ(w.ops, (std::vector<std::string>{"show", "unminimize", "focus"}));
  show_main_window(nullptr);  // no window: nothing happens
}

struct AppReadyCase {
  bool started_minimized;
  bool from_window_webview;
  bool ok;
  std::vector<std::string> ops;
};

TEST(AppReady, ShowsAndFocusesUnlessStartedMinimized) {
  const AppReadyCase cases[] = {
      {false, true, true, {"show", "focus"}},
      {true, true, true, {}},
      {false, false, false, {}},
      {true, false, false, {}},
  };
  for (const auto& c : cases) {
    auto window = std::make_shared<RecordingWindow>();
    AppState state;
    state.started_minimized = c.started_minimized;
    state.window = window;
    auto responder = std::make_shared<testing::RecordingResponder>();
    Invocation inv{"app_ready", Json::object(), "main", c.from_window_webview, responder};
    CommandCall call(inv);
    resolve_invoke(*responder, cmd_app_ready(call, state));
    auto answer = responder->wait();
    EXPECT_EQ(answer.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(answer.text, "null");
    } else {
      EXPECT_EQ(answer.value, Json("current webview is not a WebviewWindow"));
    }
    EXPECT_EQ(window->ops, c.ops) << c.started_minimized << c.from_window_webview;
  }
}

TEST(AppReady, SecondCallShowsAgain) {
  auto window = std::make_shared<RecordingWindow>();
  AppState state;
  state.window = window;
  for (int i = 0; i < 2; ++i) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    Invocation inv{"app_ready", Json::object(), "main", true, responder};
    CommandCall call(inv);
    resolve_invoke(*responder, cmd_app_ready(call, state));
    EXPECT_TRUE(responder->wait().ok);
  }
  EXPECT_EQ(window->ops, (std::vector<std::string>{"show", "focus", "show", "focus"}));
}

TEST(AppReady, WithoutStateRejectsWithTheStateText) {
  Runtime runtime{1, 1};
  AppDispatcher dispatcher{runtime};
  auto responder = std::make_shared<testing::RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch(Invocation{"app_ready", Json::object(), "main", true, responder}));
  auto answer = responder->wait();
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("state not managed"), std::string::npos);
}

}  // namespace
}  // namespace lomarin
