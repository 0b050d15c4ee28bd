/*
 * Turns on file logging: creates the folder, opens the day's file, wraps it in a QueuedLogSink
 * whose thread appends each line, then installs that sink.
 */
#include "core/log_setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/log_file.hpp"
#include "core/log_writer.hpp"

namespace lomarin::log {

bool setup_logging(std::optional<std::filesystem::path> folder) {
  if (!folder) return false;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return false;
  auto file = std::make_shared<DailyLogFile>(*folder);
  if (!file->open()) return false;
  // The lambda holds the file, keeping it open as long as the sink.
  auto sink = std::make_shared<QueuedLogSink>([file](const std::string& line) { file->write_line(line); });
  if (!sink->start()) {
    std::fputs("lomarin: could not start the log writer thread\n", stderr);
    std::abort();
  }
  // If another sink is installed, this one's destructor writes its queued lines and joins its
  // thread.
  if (!install_sink(sink)) return false;
  // The writer lives until the process ends: never released, never flushed at exit.
  static std::shared_ptr<QueuedLogSink>* keep_alive = new std::shared_ptr<QueuedLogSink>(sink);
  (void)keep_alive;
  return true;
}

}  // namespace lomarin::log
