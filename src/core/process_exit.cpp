/*
 * Writes the message line to stderr, flushes it, then ends via _Exit, skipping exit handlers and
 * destructors.
 */
#include "core/process_exit.hpp"

#include <cstdio>
#include <cstdlib>

namespace lomarin {

void stop_program(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(kExitStopped);
}

}  // namespace lomarin
