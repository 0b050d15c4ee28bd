// A Responder that records the one answer and lets a test wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "core/command.hpp"

namespace lomarin::testing {

struct Answer {
  bool ok = false;
  std::string text;  // the success text, as sent to the page
  Json value;        // the parsed success value, or the rejection value
};

class RecordingResponder : public Responder {
 public:
  void resolve(std::string json_text) override;
  void reject(Json value) override;
  // Waits (up to `timeout`) for the answer; a missing answer fails the test.
  Answer wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  int answers() const;

 private:
  void set(Answer a);
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
  int count_ = 0;
};

}  // namespace lomarin::testing
