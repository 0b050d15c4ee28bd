// The runtime: the program's pools of worker threads (WorkPool), one per kind of
// wait, so that work that waits long never takes the threads that quick work
// needs. Start-up creates one; tests create their own.
//
//   tasks        quick work that does not wait long (most command tasks, writing
//                a file the user chose)
//   blocking     work that waits on the network or holds a thread for a while:
//                vendor-API commands, IMAP sessions
//   keyring      commands whose work is mostly credential-store calls, which may
//                wait on the desktop's unlock prompt (a user who never answers it
//                holds these threads only)
//   own_threads  commands that may hold their thread for minutes (a browser
//                sign-in waiting on the user, a whole mailbox check)
//
// Each pool starts its threads when work arrives, up to its bound, and queues the
// rest. A job that throws is caught by its pool; see work_pool.hpp.
#pragma once

#include <functional>

#include "core/work_pool.hpp"

namespace lomarin {

struct RuntimeSizes {
  unsigned tasks = 0;  // 0: the number of cores, at least 4
  unsigned blocking = 16;
  unsigned keyring = 4;
  unsigned own_threads = 8;
};

class Runtime {
 public:
  // 0 keeps the default of that pool.
  explicit Runtime(unsigned task_threads = 0, unsigned blocking_threads = 0);
  explicit Runtime(RuntimeSizes sizes);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  WorkPool& tasks() { return tasks_; }
  WorkPool& blocking() { return blocking_; }
  WorkPool& keyring() { return keyring_; }
  WorkPool& own_threads() { return own_threads_; }

  // Runs the queued work to its end and stops every pool (tests and orderly exit).
  void join();

 private:
  WorkPool tasks_;
  WorkPool blocking_;
  WorkPool keyring_;
  WorkPool own_threads_;
};

// Hands work to the UI thread. The GTK host posts onto its main loop; tests run
// their own loop thread.
class UiThread {
 public:
  virtual ~UiThread() = default;
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace lomarin
