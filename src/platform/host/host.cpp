#include "platform/host/host.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/dispatcher.hpp"
#include "core/process_exit.hpp"
#include "core/window_control.hpp"
#include "platform/host/bridge_script.hpp"
#include "platform/host/command_channel.hpp"
#include "platform/host/desktop_host.hpp"
#include "platform/host/file_dialogs.hpp"
#include "platform/host/notifications.hpp"
#include "platform/host/tray.hpp"
#include "platform/host/web_view.hpp"
#include "platform/paths.hpp"
#include "platform/single_instance.hpp"

namespace lomarin::platform::host {
namespace {

GdkPixbuf* load_icon(std::span<const unsigned char> png, std::string& error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* err = nullptr;
  GdkPixbuf* out = nullptr;
  if (loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) && gdk_pixbuf_loader_close(loader, &err)) {
    out = gdk_pixbuf_loader_get_pixbuf(loader);
    if (out) g_object_ref(out);
  }
  if (!out) error = err ? err->message : "the picture is empty";
  g_clear_error(&err);
  if (loader) g_object_unref(loader);
  return out;
}

// WebKitWebDriver starts the program with its inspector server address set; only
// then is the view put under automation control.
bool automation_requested() {
#ifdef LOMARIN_AUTOMATION
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return server && *server;
#else
  return false;
#endif
}

#ifdef LOMARIN_AUTOMATION
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Host*>(data)->window().view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Lomarin");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}
#endif

}  // namespace

Host::Host(AppContext context, std::vector<std::string> args, Runtime& runtime, DesktopApp app)
    : context_(std::move(context)),
      args_(std::move(args)),
      ui_(std::make_shared<GlibUiThread>()),
      runtime_(runtime),
      app_(std::move(app)) {}

Host::~Host() = default;

void Host::quit(int code) {
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = code;
  if (before_quit_) before_quit_();
  // The window goes at once; the loop runs a moment longer so that replies already
  // on their way (the close button's own among them) still leave the process.
  if (window_) gtk_widget_hide(GTK_WIDGET(window_->gtk_window()));
  g_timeout_add(kQuitGraceMs, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop_);
}

bool Host::on_close_request() {
  if (set_up_ && app_.hide_on_close && app_.hide_on_close()) {
    window_->hide();
  } else {
    quit(kExitOk);
  }
  return true;
}

bool Host::bring_forward() {
  if (quitting_) return false;
  show_main_window(window_.get());
  return true;
}

void Host::handle_invocation(const void* source, std::string name, Json args, std::shared_ptr<Responder> responder) {
  const Caller caller = callers_.caller_of(source);
  const Route route = route_invocation(context_, name, caller.window_label);
  switch (route.kind) {
    case Route::Kind::Refused:
      responder->reject(Json(route.refusal));
      return;
    case Route::Kind::Plugin:
      handle_plugin(*this, route.plugin, args, std::move(responder));
      return;
    case Route::Kind::Program:
      break;
  }
  Invocation invocation{name, std::move(args), caller.window_label, caller.is_window_webview, responder};
  if (!app_.dispatch || !app_.dispatch(std::move(invocation))) responder->reject(Json(command_not_found(name)));
}

void Host::build_window() {
  const std::string hash = script_hash_source(bridge_script());
  const std::string policy = content_security_policy_with(context_, std::span<const std::string>(&hash, 1));
  const bool automation = automation_requested();
  WebParts parts = create_web_parts(context_, policy, automation);
  web_context_ = parts.context;
  content_ = parts.content;
#ifdef LOMARIN_AUTOMATION
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
#endif

  std::string icon_error;
  GdkPixbuf* icon = load_icon(context_.icon_png, icon_error);
  if (!icon) {
    stop_program("Lomarin failed to start: failed to load the default window icon from the application icon resource: " +
                 icon_error);
  }
  gtk_window_set_default_icon(icon);
  window_ = GtkMainWindow::create(context_.window, parts.view, icon, ui_);
  g_object_unref(icon);
  window_->set_close_handler([this] { return on_close_request(); });

  // The window's one webview speaks through this content manager.
  callers_.add(content_, context_.window.label);
  connect_command_channel(content_, *this);
  connect_page_notifications(parts.view, [this] { bring_forward(); });
  connect_page_behaviour(*this, parts.view);
}

void Host::setup() {
  HostServices services;
  services.runtime = &runtime_;
  services.ui = ui_;
  services.window = window_;
  services.save_dialog = std::make_shared<GtkSaveDialog>(ui_, [w = window_]() -> GtkWindow* {
    GtkWindow* win = w->gtk_window();
    return gtk_widget_get_visible(GTK_WIDGET(win)) ? win : nullptr;
  });
  services.make_tray = [this]() -> Result<std::shared_ptr<TrayIcon>, std::string> {
    // The icon's picture goes to a folder of ours alone, never a shared one.
    auto dir = private_runtime_dir();
    if (!dir) return fail("cannot place the tray icon's picture: " + dir.error());
    auto tray = AppIndicatorTray::create(context_.icon_png, *dir, ui_, [this](std::string_view id) {
      switch (tray_menu_action(id)) {
        case TrayMenuAction::ShowWindow: bring_forward(); break;
        case TrayMenuAction::Quit: quit(kExitOk); break;
        case TrayMenuAction::Ignore: break;
      }
    });
    if (!tray) return fail(std::move(tray).error());
    return std::shared_ptr<TrayIcon>(std::move(*tray));
  };
  auto done = app_.setup ? app_.setup(std::move(services)) : Result<void, std::string>{};
  if (!done) stop_program(std::string(kSetupFailedPrefix) + done.error());
  set_up_ = true;
}

int Host::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  build_window();
  // The page starts loading while the setup hook runs: its processes start in
  // parallel, and none of its commands is handled before the loop runs, which is
  // after the hook has returned.
  webkit_web_view_load_uri(window_->view(), page_uri(context_.window).c_str());
  // WebKit has read its settings by now (the web process is being started): nothing
  // the program starts from here on inherits them.
  start_up_settings_.reset();
  setup();
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  return exit_code_;
}

int run_desktop(AppContext context, std::vector<std::string> args, Runtime& runtime, DesktopApp app) {
  // The single instance comes first: a second launch hands its arguments over and
  // ends before it opens anything of its own.
  std::unique_ptr<InstanceServer> instance;
  if (auto dir = instance_dir()) {
    auto claim = claim_instance(*dir, kAppIdentifier);
    if (claim && !claim->server) {
      HandOver hand_over{args, {}};
      if (char* cwd = ::getcwd(nullptr, 0)) {
        hand_over.cwd = cwd;
        std::free(cwd);
      }
      auto handed = claim_or_hand_over(*dir, kAppIdentifier, hand_over);
      if (!handed) stop_program("Lomarin is already running but did not answer: " + handed.error());
      if (!handed->server) return kExitOk;
      claim = std::move(handed);  // the running instance has gone: this one starts
    }
    if (claim) {
      instance = std::move(claim->server);
    } else {
      std::fprintf(stderr, "lomarin: running without the single-instance check: %s\n", claim.error().c_str());
    }
  } else {
    std::fprintf(stderr, "lomarin: running without the single-instance check: %s\n", dir.error().c_str());
  }

  g_set_prgname(kAppIdentifier);
  g_set_application_name("Lomarin");
  // Before GTK starts: it reads its part at initialisation, WebKit its part while
  // the window and the page's processes are made.
  auto drawing_settings = std::make_unique<ScopedEnvironment>(kSoftwareDrawingSettings);
  if (!gtk_init_check(nullptr, nullptr)) stop_program("Lomarin failed to start: cannot open the display");

  Host host(std::move(context), std::move(args), runtime, std::move(app));
  host.keep_until_page_starts(std::move(drawing_settings));
  if (instance) {
    auto started = instance->start([&host](HandOver, HandOverAnswer answer) {
      // Arguments and folder of the second launch are not used. The launch ends only
      // once the window has come forward; an instance already quitting says "try
      // again", and the launch starts in its place once this process has gone.
      host.ui().post_later([&host, answer]() mutable { answer.act_in_time([&host] { return host.bring_forward(); }); });
    });
    if (!started) std::fprintf(stderr, "lomarin: running without the single-instance check: %s\n", started.error().c_str());
    // A launch from now on must not be answered by an instance that is going: it
    // finds nobody listening and tries again until it can start in our place.
    host.set_before_quit([&instance] { instance->stop(); });
  }
  const int code = host.run();
  if (instance) instance->stop();
  // Queued log lines and running tasks end with the process.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace lomarin::platform::host
