#include "core/runtime.hpp"

#include <algorithm>
#include <thread>

namespace lomarin {
namespace {
unsigned pick(unsigned requested, unsigned fallback) { return requested ? requested : fallback; }
}  // namespace

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : tasks_(pick(task_threads, std::max(4u, std::thread::hardware_concurrency()))),
      blocking_(pick(blocking_threads, 16)) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> fn) { boost::asio::post(tasks_, std::move(fn)); }

void Runtime::join() {
  tasks_.join();
  blocking_.join();
}

}  // namespace lomarin
