#include "picture/jobs.hpp"

namespace lomarin::picture {

void PictureJobs::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (running_ >= max_running_) {
      waiting_.push_back(std::move(job));
      return;
    }
    ++running_;
  }
  start(std::move(job));
}

void PictureJobs::start(std::function<void()> job) {
  // The slot is released when the job has run, or when the pool drops it.
  struct Slot {
    PictureJobs* jobs;
    ~Slot() { jobs->finished(); }
  };
  std::shared_ptr<Slot> slot(new Slot{this});
  post_([job = std::move(job), slot]() mutable {
    job();
    job = nullptr;  // release the picture before the next job starts
  });
}

void PictureJobs::finished() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --running_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  start(std::move(next));
}

}  // namespace lomarin::picture
