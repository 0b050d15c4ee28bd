// Picture work on the blocking pool, a bounded number of jobs at a time: each job
// may hold a decoded picture of up to 512 MiB, so several large pictures at once
// must not exhaust memory. Jobs over the bound wait in a queue, not on a thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lomarin::picture {

class PictureJobs {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // `post` hands a function to the blocking pool.
  explicit PictureJobs(Post post, unsigned max_running = 2) : post_(std::move(post)), max_running_(max_running) {}
  PictureJobs(const PictureJobs&) = delete;
  PictureJobs& operator=(const PictureJobs&) = delete;

  // Runs `fn` on the pool once a slot is free and waits for its result; none when
  // the job ended without producing one (it was dropped unrun).
  template <class T>
  std::optional<T> run(std::function<T()> fn) {
    auto state = std::make_shared<State<T>>();
    // The job holds the only reference to its completion.
    submit([fn = std::move(fn), state, done = std::make_shared<Completion<T>>(state)] {
      std::optional<T> value(fn());
      std::lock_guard lock(state->mutex);
      state->value = std::move(value);
    });
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->done; });
    return std::move(state->value);
  }

  // How many jobs run now (tests).
  unsigned running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  template <class T>
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> value;
  };
  // Signals the waiter when the last copy of the job goes: after it ran, or when
  // the pool dropped it unrun.
  template <class T>
  struct Completion {
    explicit Completion(std::shared_ptr<State<T>> s) : state(std::move(s)) {}
    ~Completion() {
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->cv.notify_all();
    }
    std::shared_ptr<State<T>> state;
  };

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
