#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

namespace lomarin {
namespace {
unsigned pick(unsigned requested, unsigned fallback) { return requested ? requested : fallback; }
}  // namespace

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : tasks_{pick(task_threads, std::max(4u, std::thread::hardware_concurrency())), {}, {}},
      blocking_{pick(blocking_threads, 16), {}, {}} {}

boost::asio::thread_pool& Runtime::LazyPool::get() {
  std::lock_guard lock(mutex);
  if (!pool) pool = std::make_unique<boost::asio::thread_pool>(threads);
  return *pool;
}

void Runtime::LazyPool::join() {
  boost::asio::thread_pool* started = nullptr;
  {
    std::lock_guard lock(mutex);
    started = pool.get();
  }
  if (started) started->join();
}

boost::asio::thread_pool& Runtime::tasks() { return tasks_.get(); }
boost::asio::thread_pool& Runtime::blocking() { return blocking_.get(); }

Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> fn) { boost::asio::post(tasks(), std::move(fn)); }

void Runtime::join() {
  tasks_.join();
  blocking_.join();
}

}  // namespace lomarin
