/*
 * submit queues a line under the mutex and wakes the thread. run swaps the whole queue into a
 * local batch and writes it outside the lock, so submitters never wait on the writer.
 */
#include "core/log_writer.hpp"

#include <system_error>

namespace lomarin::log {

QueuedLogSink::QueuedLogSink(Writer writer, std::size_t capacity) : writer_(std::move(writer)), capacity_(capacity) {}

QueuedLogSink::~QueuedLogSink() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool QueuedLogSink::start() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void QueuedLogSink::submit(std::string line) {
  {
    std::lock_guard lock(mutex_);
    // At capacity the newest line is dropped and counted; the lines already queued are kept.
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
}

std::size_t QueuedLogSink::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void QueuedLogSink::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void QueuedLogSink::run() {
  std::deque<std::string> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Cleared and announced before waiting, so drain returns only after the batch in hand is
      // written.
      busy_ = false;
      idle_.notify_all();
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // After a stop the queued lines are still written; the thread returns only once the queue is
      // empty.
      if (queue_.empty()) return;  // stopping with nothing left
      batch.swap(queue_);
      busy_ = true;
    }
    for (const auto& line : batch) writer_(line);
    batch.clear();
  }
}

}  // namespace lomarin::log
