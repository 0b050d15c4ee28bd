/*
 * Measures how far a piece of work raises peak resident memory: a forked child reads its peak
 * before and after the work and writes the difference through a pipe, which the parent reads
 * before reaping the child.
 */
#include "picture/peak_memory.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lomarin::picture {

namespace {
long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
}  // namespace

std::optional<double> peak_growth_mib(const std::function<void()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    const long before = peak_kib();
    work();
    const long grown = peak_kib() - before;
    const ssize_t n = ::write(fds[1], &grown, sizeof grown);
    ::_exit(n == sizeof grown ? 0 : 1);
  }
  ::close(fds[1]);
  long grown = 0;
  const ssize_t n = ::read(fds[0], &grown, sizeof grown);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A short read, a crash or a nonzero exit leaves no figure, so the caller gets none.
  if (n != sizeof grown || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return static_cast<double>(grown) / 1024.0;
}

}  // namespace lomarin::picture
