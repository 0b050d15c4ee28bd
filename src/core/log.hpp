// Structured events, one JSON line each:
//   {"timestamp":"…Z","level":"INFO","fields":{"event":"…",…},"target":"lomarin"}
// Events raised before a sink is installed (or when setting one up failed) go nowhere.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lomarin::log {

enum class Level { Error, Warn, Info };

std::string_view level_name(Level level);

// Receives finished lines (without the trailing line break). Must never block.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void submit(std::string line) = 0;
};

// Installs the process-wide sink. Returns false, changing nothing, when one is
// already installed.
bool install_sink(std::shared_ptr<LogSink> sink);

// Test support: replaces whatever sink is installed (nullptr removes it) and
// returns the previous one.
std::shared_ptr<LogSink> replace_sink_for_tests(std::shared_ptr<LogSink> sink);

// Formats one line. `fields` holds the event's further fields in declaration
// order; "event" is written first.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view event, const nlohmann::ordered_json& fields);

// RFC 3339 UTC with six fractional digits and "Z".
std::string format_timestamp(std::chrono::system_clock::time_point when);

// Raises an event. Fields must be scalars (strings, numbers, booleans).
void event(Level level, std::string_view target, std::string_view name,
           const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());

inline constexpr std::string_view kTarget = "lomarin";

inline void info(std::string_view name, const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) {
  event(Level::Info, kTarget, name, fields);
}
inline void warn(std::string_view name, const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) {
  event(Level::Warn, kTarget, name, fields);
}
inline void error(std::string_view name, const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) {
  event(Level::Error, kTarget, name, fields);
}

}  // namespace lomarin::log
