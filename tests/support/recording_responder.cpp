#include "support/recording_responder.hpp"

#include <gtest/gtest.h>

namespace lomarin::testing {

void RecordingResponder::set(Answer a) {
  std::lock_guard lock(mutex_);
  ++count_;
  if (!answer_) answer_ = std::move(a);
  cv_.notify_all();
}

void RecordingResponder::resolve(std::string json_text) {
  auto parsed = parse_strict_json(json_text);
  EXPECT_TRUE(parsed.ok()) << json_text;
  set(Answer{true, json_text, parsed ? std::move(parsed).value() : Json()});
}

void RecordingResponder::reject(Json value) { set(Answer{false, {}, std::move(value)}); }

Answer RecordingResponder::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [&] { return answer_.has_value(); })) {
    ADD_FAILURE() << "no answer";
    return {};
  }
  EXPECT_EQ(count_, 1) << "answered more than once";
  return *answer_;
}

int RecordingResponder::answers() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace lomarin::testing
