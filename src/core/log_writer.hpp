// The log queue and its writer thread: callers hand over finished lines and never
// wait for the disk; when the queue is full new lines are dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/log.hpp"

namespace lomarin::log {

inline constexpr std::size_t kLogQueueCapacity = 128000;

class QueuedLogSink : public LogSink {
 public:
  using Writer = std::function<void(const std::string& line)>;

  QueuedLogSink(Writer writer, std::size_t capacity = kLogQueueCapacity);
  // Stops the writer after the queued lines (tests; the program never stops it).
  ~QueuedLogSink() override;

  // Starts the writer thread. False when the thread cannot be started.
  bool start();
  void submit(std::string line) override;

  std::size_t dropped() const;
  // Waits until every line queued so far has been written (tests).
  void drain();

 private:
  void run();

  Writer writer_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  std::size_t dropped_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace lomarin::log
