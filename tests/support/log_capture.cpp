#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace lomarin::testing {

class LogCapture::Sink : public log::LogSink {
 public:
  void submit(std::string line) override {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { previous_ = log::replace_sink_for_tests(sink_); }
LogCapture::~LogCapture() { log::replace_sink_for_tests(previous_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->lines;
}

std::vector<Json> LogCapture::events() const {
  std::vector<Json> out;
  for (const auto& line : lines()) {
    auto parsed = parse_strict_json(line);
    EXPECT_TRUE(parsed.ok()) << line;
    if (parsed) out.push_back(std::move(parsed).value());
  }
  return out;
}

std::vector<Json> LogCapture::events_named(const std::string& name) const {
  std::vector<Json> out;
  for (auto& e : events()) {
    if (e["fields"]["event"] == name) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace lomarin::testing
