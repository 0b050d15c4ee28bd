// The asynchronous runtime: one pool of worker threads for command tasks and the
// background mailbox loop, and a separate blocking pool for work that holds a
// thread for long (network calls and the credential store, picture work, IMAP
// sessions). Nothing waits on the user on either. Start-up creates one;
// tests create their own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace lomarin {

class Runtime {
 public:
  // 0 picks a size from the number of cores.
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Each pool starts its threads on first use, so a program that never needs
  // the blocking pool never pays for its threads.
  boost::asio::thread_pool& tasks();
  boost::asio::thread_pool& blocking();

  // Starts a detached task.
  void spawn(std::function<void()> fn);

  // Waits for queued work and stops the pools (tests and orderly exit).
  void join();

 private:
  struct LazyPool {
    unsigned threads;
    std::mutex mutex;
    std::unique_ptr<boost::asio::thread_pool> pool;
    boost::asio::thread_pool& get();
    void join();
  };
  LazyPool tasks_;
  LazyPool blocking_;
};

// Hands work to the UI thread. The GTK host posts onto its main loop; tests run
// their own loop thread.
class UiThread {
 public:
  virtual ~UiThread() = default;
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace lomarin
