// The UI thread is the thread that runs GLib's default main context (the GTK
// event loop). Work from other threads reaches it as idle sources.
#pragma once

#include <functional>
#include <thread>

#include "core/runtime.hpp"

namespace lomarin::platform::host {

class GlibUiThread : public UiThread {
 public:
  // The calling thread becomes the UI thread.
  GlibUiThread();

  // Runs `fn` on the UI thread: at once when already on it (as
  // g_main_context_invoke does), otherwise queued on the main loop.
  void post(std::function<void()> fn) override;
  // Always queued, even from the UI thread: for work that must not run inside the
  // caller (re-entrancy into a signal handler).
  void post_later(std::function<void()> fn);

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

 private:
  std::thread::id ui_thread_;
};

}  // namespace lomarin::platform::host
