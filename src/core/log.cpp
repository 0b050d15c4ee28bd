/*
 * Routes events to one process-wide sink: install_sink sets it once, and event checks an atomic
 * flag before taking the mutex, then builds a JSON line with format_line and submits it. The flag
 * is written under the mutex with release order and read with acquire, so events raised while no
 * sink is installed skip both locking and formatting.
 */
#include "core/log.hpp"

#include <atomic>
#include <ctime>
#include <mutex>

namespace lomarin::log {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<LogSink> g_sink;                  // guarded by g_sink_mutex
std::atomic<bool> g_has_sink{false};              // cheap check before formatting

// A copy of the shared pointer is returned, so the sink stays alive through submit even if a test
// replaces it meanwhile.
std::shared_ptr<LogSink> current_sink() {
  if (!g_has_sink.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(g_sink_mutex);
  return g_sink;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
  }
  return "INFO";
}

bool install_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(g_sink_mutex);
  // Installing nullptr while none is set returns true but leaves the flag false.
  if (g_sink) return false;
  g_sink = std::move(sink);
  g_has_sink.store(g_sink != nullptr, std::memory_order_release);
  return true;
}

std::shared_ptr<LogSink> replace_sink_for_tests(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(g_sink_mutex);
  auto old = std::move(g_sink);
  g_sink = std::move(sink);
  g_has_sink.store(g_sink != nullptr, std::memory_order_release);
  return old;
}

std::string format_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(when);
  // The cast truncates toward zero, so before the epoch it rounds up; stepping back one second
  // keeps micros within 0..999999. For example, -0.5 s casts to 0, which is later than -0.5 s, so
  // secs becomes -1 s and micros 500000.
  if (secs > when) secs -= seconds(1);
  auto micros = duration_cast<microseconds>(when - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view event, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json f = nlohmann::ordered_json::object();
  f["event"] = event;
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) {
      // A caller's own "event" field is dropped, so the event name stays first and appears once.
      if (key != "event") f[key] = value;
    }
  }
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["timestamp"] = format_timestamp(when);
  line["level"] = level_name(level);
  line["fields"] = std::move(f);
  line["target"] = target;
  // The replace handler turns invalid UTF-8 in strings into U+FFFD instead of throwing.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void event(Level level, std::string_view target, std::string_view name, const nlohmann::ordered_json& fields) {
  auto sink = current_sink();
  if (!sink) return;
  sink->submit(format_line(std::chrono::system_clock::now(), level, target, name, fields));
}

}  // namespace lomarin::log
