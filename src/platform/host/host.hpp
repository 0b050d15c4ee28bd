// The desktop host's shared parts, as the command channel and the plugins see them.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "core/runtime.hpp"
#include "platform/host/desktop_host.hpp"
#include "platform/host/plugin_route.hpp"
#include "platform/host/glib_ui_thread.hpp"
#include "platform/host/main_window.hpp"
#include "platform/host/render_environment.hpp"

namespace lomarin::platform::host {

class Host {
 public:
  Host(AppContext context, std::vector<std::string> args, Runtime& runtime, DesktopApp app);
  ~Host();

  // Builds the window and the web view, runs the setup hook, loads the page and
  // runs the event loop. Returns the exit code the loop was left with.
  int run();

  const AppContext& app() const { return context_; }
  GlibUiThread& ui() { return *ui_; }
  const std::shared_ptr<GlibUiThread>& ui_ptr() { return ui_; }
  Runtime& runtime() { return runtime_; }
  GtkMainWindow& window() { return *window_; }

  // Ends the event loop; run() then returns `code`. `before_quit` runs first,
  // once.
  void quit(int code);
  void set_before_quit(std::function<void()> before_quit) { before_quit_ = std::move(before_quit); }
  // Settings for the drawing libraries that must stay only until the page has
  // started loading (the web process is started then); removed at that point.
  void keep_until_page_starts(std::unique_ptr<ScopedEnvironment> settings) { start_up_settings_ = std::move(settings); }
  // The close request: true keeps the window (hidden).
  bool on_close_request();
  // A second launch, "Open Lomarin", a notification click. Nothing once quitting;
  // false then.
  bool bring_forward();
  // One message from the page, sent through `source` (a webview's content
  // manager): route it by its caller and answer through `responder`.
  void handle_invocation(const void* source, std::string name, Json args, std::shared_ptr<Responder> responder);

 private:
  void build_window();
  void setup();

  AppContext context_;
  std::vector<std::string> args_;
  std::shared_ptr<GlibUiThread> ui_;
  Runtime& runtime_;
  DesktopApp app_;
  CallerRegistry callers_;
  bool set_up_ = false;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::shared_ptr<GtkMainWindow> window_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  bool quitting_ = false;
  std::function<void()> before_quit_;
  std::unique_ptr<ScopedEnvironment> start_up_settings_;
  static constexpr guint kQuitGraceMs = 200;
};

// The host's plugins: window, opener, dialog, notification, autostart, event.
// Called on the UI thread with a command the capability has granted.
void handle_plugin(Host& host, const PluginCommand& command, const Json& args, std::shared_ptr<Responder> responder);

// The dialog plugin (open, save).
void handle_dialog_plugin(Host& host, const std::string& command, const Json& args,
                          std::shared_ptr<Responder> responder);

// The page's alert and confirm as GTK message boxes; links that leave the page
// go to the desktop's handler within the opener's scope.
void connect_page_behaviour(Host& host, WebKitWebView* view);

}  // namespace lomarin::platform::host
