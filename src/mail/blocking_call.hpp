// Runs one piece of blocking work (an IMAP session) on a pool and waits for it
// at most a given time, counted from when the work starts (time spent waiting
// for a free thread does not count). When the time is up the caller goes on; the
// work runs to its own end and its result is dropped. Work that throws, or that
// the pool drops unrun, ends the wait as Dropped.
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
    std::optional<std::chrono::steady_clock::time_point> started;
    bool finished = false;  // ran, or was released unrun or failed
  };
  auto state = std::make_shared<State>();
  // Marks the state finished when the work is released without a result (the
  // pool dropped it, or it threw), so the caller does not wait for nothing.
  struct Job {
    std::shared_ptr<State> state;
    F work;
    Job(std::shared_ptr<State> s, F w) : state(std::move(s)), work(std::move(w)) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() {
      {
        std::lock_guard lock(state->mutex);
        state->finished = true;
      }
      state->cv.notify_all();
    }
    void operator()() {
      {
        std::lock_guard lock(state->mutex);
        state->started = std::chrono::steady_clock::now();
      }
      state->cv.notify_all();
      R result = work();
      std::lock_guard lock(state->mutex);
      state->value.emplace(std::move(result));
    }
  };
  auto job = std::make_shared<Job>(state, std::move(work));
  pool.post([job]() mutable {
    (*job)();
    job.reset();  // finished: wakes the caller
  });
  job.reset();
  std::unique_lock lock(state->mutex);
  state->cv.wait(lock, [&] { return state->finished || state->started.has_value(); });
  if (state->started && !state->cv.wait_until(lock, *state->started + limit, [&] { return state->finished; })) {
    return {BlockingOutcome::TimedOut, {}};
  }
  if (!state->value) return {BlockingOutcome::Dropped, {}};
  return {BlockingOutcome::Done, std::move(state->value)};
}

}  // namespace lomarin::mail
