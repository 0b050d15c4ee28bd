// Picture work on the blocking pool, a bounded number of jobs at a time: each job
// may hold a decoded picture of up to 512 MiB, so several large pictures at once
// must not exhaust memory. Jobs over the bound wait in a queue, not on a thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace lomarin::picture {

class PictureJobs {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // `post` hands a function to the blocking pool.
  explicit PictureJobs(Post post, unsigned max_running = 2) : post_(std::move(post)), max_running_(max_running) {}
  PictureJobs(const PictureJobs&) = delete;
  PictureJobs& operator=(const PictureJobs&) = delete;

  // Runs `fn` on the pool once a slot is free and hands its result to `done`, on
  // the pool's thread. Nobody waits for it. A job the pool drops unrun never calls
  // `done`; its captures are released (a pending reply then answers for itself).
  template <class T>
  void run_then(std::function<T()> fn, std::function<void(T)> done) {
    submit([fn = std::move(fn), done = std::move(done)] { done(fn()); });
  }

  // How many jobs run now (tests).
  unsigned running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  void submit(std::function<void()> job);
  void start(std::function<void()> job);
  void finished();

  Post post_;
  const unsigned max_running_;
  mutable std::mutex mutex_;
  unsigned running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace lomarin::picture
