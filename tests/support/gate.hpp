// A gate between test threads: opened once, and every wait returns from then on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lomarin::testing {

class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Gives up after a minute so that a broken build fails instead of hanging.
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace lomarin::testing
