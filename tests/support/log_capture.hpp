// Captures log lines for the life of the object (replacing any installed sink).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/strict_json.hpp"

namespace lomarin::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Each line parsed; a line that is not strict JSON fails the test.
  std::vector<Json> events() const;
  // Events whose fields.event equals `name`.
  std::vector<Json> events_named(const std::string& name) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<log::LogSink> previous_;
};

}  // namespace lomarin::testing
