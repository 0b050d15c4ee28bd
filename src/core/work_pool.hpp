// A bounded set of worker threads with a queue: the one way the program moves
// work off a thread. Threads start when work arrives and none is idle, up to
// the bound; further work waits in the queue (first in, first out), never on a
// thread of its own. Started threads stay until join().
//
// A job that throws (std::bad_alloc included) is caught here: the event
// "runtime.job_failed" is logged, the job is released, and the pool goes on.
// Whoever waits for such a job learns it through the job's own release (a
// LaterReply answers INTERNAL, a waiting call sees it dropped).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lomarin {

// Runs `job` and then releases it, whatever it throws: a throw is logged as
// "runtime.job_failed" with the name of the place (`pool`) and goes no further.
// Every queued job runs through it (the pools here, the UI thread's queue).
void run_guarded(const std::string& pool, std::function<void()>& job) noexcept;

class WorkPool {
 public:
  WorkPool(std::string name, unsigned max_threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `job`. Once the pool has ended (or when no thread can be started at
  // all) the job is released unrun.
  void post(std::function<void()> job);

  // Runs the queued work to its end (work the jobs queue meanwhile included),
  // then ends the threads; work queued after that is released unrun. Must not be
  // called from one of the pool's threads.
  void join();

  bool running_in_this_thread() const;

  const std::string& name() const { return name_; }
  unsigned max_threads() const { return max_threads_; }
  // Threads started so far (tests).
  unsigned started_threads() const;
  // Threads waiting for work that no wake-up has been handed out for (tests).
  unsigned idle_threads() const;

 private:
  void work();

  const std::string name_;
  const unsigned max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ids_;
  unsigned idle_ = 0;     // threads waiting for work
  unsigned wakeups_ = 0;  // wake-ups handed out and not yet taken by a waiting thread
  unsigned live_ = 0;  // threads not yet ended
  bool joining_ = false;
};

}  // namespace lomarin
