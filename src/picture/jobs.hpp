// Picture work on a pool of its own, a bounded number of jobs at a time: each job
// may hold a decoded picture of up to 512 MiB, so several large pictures at once
// must not exhaust memory. Jobs over the bound wait in the pool's queue, not on a
// thread. An analysis's QR, text and face steps run in processes of their own,
// each ended at its deadline: the job's thread only waits on them, so no picture
// holds a slot for longer than the steps' times allow.
#pragma once

#include <functional>

#include "core/work_pool.hpp"

namespace lomarin::picture {

class PictureJobs {
 public:
  explicit PictureJobs(unsigned max_running = 2) : pool_("picture", max_running) {}
  PictureJobs(const PictureJobs&) = delete;
  PictureJobs& operator=(const PictureJobs&) = delete;

  // Runs `fn` once a slot is free and hands its result to `done`, on the pool's
  // thread; what the job held is released before the next job starts. Nobody
  // waits for it. A job dropped unrun (the pool has stopped) or that throws never
  // calls `done`; its captures are released (a pending reply then answers for
  // itself).
  template <class T>
  void run_then(std::function<T()> fn, std::function<void(T)> done) {
    pool_.post([fn = std::move(fn), done = std::move(done)] { done(fn()); });
  }

  // Lets the running and queued jobs finish and stops the pool; later jobs are
  // dropped unrun.
  void stop() { pool_.join(); }

 private:
  WorkPool pool_;
};

}  // namespace lomarin::picture
