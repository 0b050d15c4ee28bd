// What the libraries in this process built on GLib (GLib and GIO, GTK, WebKitGTK,
// libsoup, libsecret, the tray indicator) report through GLib's logging goes into
// the program's log: events at INFO or above become log lines in the usual form,
// with the library's log domain as their target.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

#include "core/log.hpp"

namespace lomarin::platform {

// Installs GLib's structured log writer for the process; later calls do nothing.
// Every event still goes on to GLib's default writer (the standard error output,
// as GLib's own rules decide).
void route_glib_log();

// One GLib event as the log writes it: "library.message" with the field `message`
// (at most 1000 characters, invalid UTF-8 replaced), at ERROR for GLib's error and
// critical levels, WARN for warning, INFO for message and info, under the target of
// the event's log domain ("glib" without one). None for debug events.
struct LibraryEvent {
  log::Level level;
  std::string target;
  std::string message;
};
std::optional<LibraryEvent> library_event(GLogLevelFlags level, const GLogField* fields, gsize n_fields);

inline constexpr std::string_view kLibraryEventName = "library.message";

}  // namespace lomarin::platform
