#include "core/work_pool.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

#include "core/log.hpp"

namespace lomarin {

WorkPool::WorkPool(std::string name, unsigned max_threads)
    : name_(std::move(name)), max_threads_(std::max(1u, max_threads)) {}

WorkPool::~WorkPool() { join(); }

void WorkPool::post(std::function<void()> job) {
  std::function<void()> refused;
  {
    std::lock_guard lock(mutex_);
    if (joining_ && live_ == 0) {
      refused = std::move(job);  // the pool has ended
    } else {
      queue_.push_back(std::move(job));
      // A thread already woken for earlier work is no longer idle: each job of
      // a burst wakes a thread of its own, or starts one.
      if (idle_ > wakeups_) {
        ++wakeups_;
        wake_.notify_one();
      } else if (!joining_ && threads_.size() < max_threads_) {
        try {
          // Room first, so that nothing can fail once the thread runs.
          threads_.reserve(threads_.size() + 1);
          ids_.reserve(ids_.size() + 1);
          threads_.emplace_back([this] { work(); });
          ids_.push_back(threads_.back().get_id());
          ++live_;
        } catch (const std::exception&) {
          // No new thread: a running one takes the job later; with none at all
          // it cannot run.
          if (live_ == 0) {
            refused = std::move(queue_.back());
            queue_.pop_back();
          }
        }
      }
    }
  }
  // Released outside the lock: its release may answer a caller.
  refused = nullptr;
}

namespace {
void log_failure(const std::string& pool, const char* reason) noexcept {
  try {
    log::error("runtime.job_failed", {{"pool", pool}, {"reason", reason}});
  } catch (...) {
    // Not even the log line fits: the failure goes unrecorded.
  }
}

}  // namespace

void run_guarded(const std::string& pool, std::function<void()>& job) noexcept {
  try {
    job();
  } catch (const std::bad_alloc&) {
    job = nullptr;  // give back what it held before logging
    log_failure(pool, "out_of_memory");
  } catch (...) {
    job = nullptr;
    log_failure(pool, "exception");
  }
  job = nullptr;
}

void WorkPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (joining_) {
        --live_;
        return;
      }
      ++idle_;
      // Only a wake-up handed out by post() (or the end) lets a thread go; each
      // wake-up is taken by exactly one thread.
      wake_.wait(lock, [this] { return joining_ || wakeups_ > 0; });
      --idle_;
      if (wakeups_ > 0) --wakeups_;
      continue;
    }
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(name_, job);
    lock.lock();
  }
}

void WorkPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    joining_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
  // Work queued after the last thread ended is released unrun.
  std::deque<std::function<void()>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(queue_);
  }
}

bool WorkPool::running_in_this_thread() const {
  std::lock_guard lock(mutex_);
  return std::find(ids_.begin(), ids_.end(), std::this_thread::get_id()) != ids_.end();
}

unsigned WorkPool::started_threads() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(ids_.size());
}

unsigned WorkPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_ - wakeups_;
}

}  // namespace lomarin
