/*
 * Copies GLib's structured log messages into the program's log and still passes each message on to
 * GLib's default writer. library_event picks the level and pulls the domain and message out of the
 * fields; route_glib_log installs the writer.
 */
#include "platform/glib_log.hpp"

#include <cstring>
#include <mutex>
#include <string_view>

#include "core/utf8_text.hpp"

namespace lomarin::platform {
namespace {

constexpr std::size_t kMaxMessageChars = 1000;
constexpr std::size_t kMaxTargetChars = 64;

// A field's value as text: GLib gives strings with length -1, other values with
// their length.
std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const auto* text = static_cast<const char*>(field.value);
  // A length of −1 marks a NUL-terminated string.
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer user_data) {
  if (auto event = library_event(level, fields, n_fields)) {
    log::event(event->level, event->target, kLibraryEventName, {{"message", event->message}});
  }
  // Every message reaches the default writer, including debug messages that are not copied.
  return g_log_writer_default(level, fields, n_fields, user_data);
}

}  // namespace

std::optional<LibraryEvent> library_event(GLogLevelFlags level, const GLogField* fields, gsize n_fields) {
  LibraryEvent out;
  // Error and critical take precedence over lower bits; debug messages give no event.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    out.level = log::Level::Error;
  } else if (level & G_LOG_LEVEL_WARNING) {
    out.level = log::Level::Warn;
  } else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    out.level = log::Level::Info;
  } else {
    return std::nullopt;
  }
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    if (!fields[i].key) continue;
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
  }
  // Without a domain, the target is "glib". Domain and message are cut to their character limits,
  // and invalid UTF-8 is replaced.
  out.target = domain.empty() ? std::string("glib") : utf8_lossy(cut_characters(domain, kMaxTargetChars));
  out.message = utf8_lossy(cut_characters(message, kMaxMessageChars));
  return out;
}

void route_glib_log() {
  // GLib refuses a second writer for the process.
  static std::once_flag once;
  // call_once makes repeated calls harmless.
  std::call_once(once, [] { g_log_set_writer_func(write_to_log, nullptr, nullptr); });
}

}  // namespace lomarin::platform
