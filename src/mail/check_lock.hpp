// The lock that lets one mailbox check run at a time in the whole program. It is
// fair: checks that wait get it in the order they asked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lomarin::mail {

class FairLock {
 public:
  void lock();
  void unlock();

  class Guard {
   public:
    explicit Guard(FairLock& lock) : lock_(lock) { lock_.lock(); }
    ~Guard() { lock_.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    FairLock& lock_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace lomarin::mail
