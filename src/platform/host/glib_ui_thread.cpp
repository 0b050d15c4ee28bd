#include "platform/host/glib_ui_thread.hpp"

#include <glib.h>

namespace lomarin::platform::host {
namespace {

// A job that throws is caught here: the exception never unwinds through GLib.
gboolean run_once(gpointer data) {
  static const std::string kUi = "ui";
  run_guarded(kUi, *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GlibUiThread::GlibUiThread() : ui_thread_(std::this_thread::get_id()) {}

void GlibUiThread::post(std::function<void()> fn) {
  if (on_ui_thread()) {
    static const std::string kUi = "ui";
    run_guarded(kUi, fn);
    return;
  }
  post_later(std::move(fn));
}

void GlibUiThread::post_later(std::function<void()> fn) {
  // An idle source on the default context always runs inside the main loop's own
  // thread; g_main_context_invoke from another thread could run the function on
  // the caller when the loop is not iterating at that moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), destroy_fn);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace lomarin::platform::host
