// Settings for the window's drawing libraries that are only read from the process
// environment, set for the start-up that reads them and taken away again before
// anything else can see them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lomarin::platform::host {

// The page is drawn by the processor (the web view never composites on the GPU), so
// the window's process has no use for the OpenGL driver. GTK and WebKit would still
// load and start it at start-up, only to ask questions whose answers that drawing
// never uses: GTK to pick GL-capable visuals, WebKit to look for a buffer-sharing
// renderer and for the GPU device to hand the web process. Loading a software driver
// costs the process some 20 MiB and the start-up a few hundred milliseconds. These
// variables tell both not to ask.
inline constexpr std::pair<std::string_view, std::string_view> kSoftwareDrawingSettings[] = {
    {"GDK_GL", "disable"},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    // A path that names no GPU device: the web process, which draws without one,
    // is handed none.
    {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"},
};

// Sets each variable that is not set already (a value the user chose stays as it
// is) and, on `restore` or destruction, removes exactly those it set, so that the
// programs this one starts later (a browser, a file manager) never inherit them.
// Made before the process starts any thread of its own, so that setting a variable
// never races a reader; removing one (which moves the table's entries in place and
// frees nothing) is what happens once the libraries' threads run.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::span<const std::pair<std::string_view, std::string_view>> settings);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void restore();
  // The names this guard set and has not removed yet.
  const std::vector<std::string>& set_by_us() const { return set_; }

 private:
  std::vector<std::string> set_;
};

}  // namespace lomarin::platform::host
