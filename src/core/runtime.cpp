#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

namespace lomarin {
namespace {

unsigned or_default(unsigned requested, unsigned fallback) { return requested ? requested : fallback; }

RuntimeSizes sized(unsigned task_threads, unsigned blocking_threads) {
  RuntimeSizes sizes;
  sizes.tasks = task_threads;
  sizes.blocking = or_default(blocking_threads, sizes.blocking);
  return sizes;
}

}  // namespace

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : Runtime(sized(task_threads, blocking_threads)) {}

Runtime::Runtime(RuntimeSizes sizes)
    : tasks_("tasks", or_default(sizes.tasks, std::max(4u, std::thread::hardware_concurrency()))),
      blocking_("blocking", or_default(sizes.blocking, RuntimeSizes{}.blocking)),
      keyring_("keyring", or_default(sizes.keyring, RuntimeSizes{}.keyring)),
      own_threads_("own_threads", or_default(sizes.own_threads, RuntimeSizes{}.own_threads)) {}

Runtime::~Runtime() { join(); }

void Runtime::join() {
  // Commands on their own threads and keyring commands may still hand work to
  // the other pools, and tasks to the blocking pool: the waiters first.
  own_threads_.join();
  keyring_.join();
  tasks_.join();
  blocking_.join();
}

}  // namespace lomarin
