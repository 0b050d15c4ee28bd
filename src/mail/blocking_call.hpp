// Runs one piece of blocking work (an IMAP session) on the blocking pool and
// waits for it at most a given time. When the time is up the caller goes on; the
// work runs to its own end and its result is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/work_pool.hpp"

namespace lomarin::mail {

enum class BlockingOutcome { Done, TimedOut, Dropped };

template <class R>
struct BlockingResult {
  BlockingOutcome outcome = BlockingOutcome::Dropped;
  std::optional<R> value;  // set when Done
};

template <class R, class F>
BlockingResult<R> run_blocking_within(WorkPool& pool, F work, std::chrono::milliseconds limit) {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<R> value;
    bool finished = false;  // ran, or was destroyed unrun
  };
  auto state = std::make_shared<State>();
  // Marks the state finished when the work is destroyed without having run
  // (the pool was stopped), so the caller does not wait for nothing.
  struct Job {
    std::shared_ptr<State> state;
    F work;
    bool ran = false;
    Job(std::shared_ptr<State> s, F w) : state(std::move(s)), work(std::move(w)) {}
    Job(Job&& other) noexcept : state(std::move(other.state)), work(std::move(other.work)), ran(other.ran) {}
    ~Job() {
      if (state && !ran) {
        {
          std::lock_guard lock(state->mutex);
          state->finished = true;
        }
        state->cv.notify_all();
      }
    }
    void operator()() {
      ran = true;
      R result = work();
      {
        std::lock_guard lock(state->mutex);
        state->value.emplace(std::move(result));
        state->finished = true;
      }
      state->cv.notify_all();
    }
  };
  auto job = std::make_shared<Job>(state, std::move(work));
  pool.post([job] { (*job)(); });
  std::unique_lock lock(state->mutex);
  if (!state->cv.wait_for(lock, limit, [&] { return state->finished; })) return {BlockingOutcome::TimedOut, {}};
  if (!state->value) return {BlockingOutcome::Dropped, {}};
  return {BlockingOutcome::Done, std::move(state->value)};
}

}  // namespace lomarin::mail
