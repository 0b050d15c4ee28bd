#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/log.hpp"
#include "core/log_file.hpp"
#include "core/log_setup.hpp"
#include "core/log_writer.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

using namespace std::chrono;

system_clock::time_point utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int us = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + microseconds{us};
}

using ::lomarin::testing::read_file;

TEST(LogLine, KeysInOrderWithSixFractionalDigits) {
  auto line = log::format_line(utc(2026, 12, 13, 19, 43, 6, 123456), log::Level::Warn, "lomarin",
                               "http.transport_error", Json{{"timeout", true}, {"connect", false}});
  EXPECT_EQ(line,
            R"({"timestamp":"2026-12-13T19:43:06.123456Z","level":"WARN","fields":{"event":"http.transport_error","timeout":true,"connect":false},"target":"lomarin"})");
  EXPECT_EQ(log::format_timestamp(utc(2026, 1, 2, 3, 4, 5, 0)), "2026-01-02T03:04:05.000000Z");
}

TEST(LogFile, NameIsTheUtcDate) {
  EXPECT_EQ(log::log_file_name(utc(2026, 12, 13, 23, 59, 59)), "lomarin.log.2026-12-13");
  EXPECT_EQ(log::log_file_name(utc(2026, 12, 14)), "lomarin.log.2026-12-14");
}

TEST(LogFile, SwitchesAtUtcMidnightAndPrunesToFourteen) {
  testing::TempDir dir;
  // Thirteen old files plus one unrelated file and a folder with the prefix.
  for (int i = 1; i <= 14; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "lomarin.log.2026-11-%02d", i);
    std::ofstream(dir.path() / name) << "old\n";
    std::this_thread::sleep_for(milliseconds(5));  // distinct creation times
  }
  std::ofstream(dir.path() / "notes.txt") << "keep\n";
  std::filesystem::create_directory(dir.path() / "lomarin.log.dir");

  auto now = utc(2026, 12, 13, 23, 59, 59, 999999);
  log::DailyLogFile file(dir.path(), [&] { return now; });
  ASSERT_TRUE(file.open());
  // 14 old files: the oldest went so that 13 remain beside today's.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "lomarin.log.2026-11-01"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "lomarin.log.2026-11-02"));
  file.write_line("one");
  now = utc(2026, 12, 14);
  file.write_line("two");
  EXPECT_EQ(read_file(dir.path() / "lomarin.log.2026-12-13"), "one\n");
  EXPECT_EQ(read_file(dir.path() / "lomarin.log.2026-12-14"), "two\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "lomarin.log.2026-11-02"));  // pruned at the day change
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "notes.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "lomarin.log.dir"));
  std::size_t logs = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.is_regular_file() && e.path().filename().string().rfind("lomarin.log", 0) == 0) ++logs;
  }
  EXPECT_EQ(logs, 14u);
}

TEST(LogFile, PruningLeavesNamesThatAreNotText) {
  testing::TempDir dir;
  // The oldest file has the prefix but a name that is not valid UTF-8.
  const auto stray = dir.path() / std::string("lomarin.log.\xff");
  std::ofstream(stray) << "not ours\n";
  std::this_thread::sleep_for(milliseconds(5));
  for (int i = 1; i <= 13; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "lomarin.log.2026-11-%02d", i);
    std::ofstream(dir.path() / name) << "old\n";
  }
  log::prune_log_folder(dir.path(), log::kMaxLogFiles - 1);
  EXPECT_TRUE(std::filesystem::exists(stray));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "lomarin.log.2026-11-01"));
}

TEST(LogFile, AppendsToTodaysFile) {
  testing::TempDir dir;
  auto now = utc(2026, 12, 13, 8);
  std::ofstream(dir.path() / "lomarin.log.2026-12-13") << "earlier\n";
  log::DailyLogFile file(dir.path(), [&] { return now; });
  ASSERT_TRUE(file.open());
  file.write_line("later");
  EXPECT_EQ(read_file(dir.path() / "lomarin.log.2026-12-13"), "earlier\nlater\n");
}

TEST(LogFile, OwnerOnlyAndNeverThroughALink) {
  testing::TempDir dir;
  const mode_t old_mask = ::umask(022);
  auto now = utc(2026, 12, 13, 8);
  {
    log::DailyLogFile file(dir.path(), [&] { return now; });
    ASSERT_TRUE(file.open());
    file.write_line("x");
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "lomarin.log.2026-12-13").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A file an earlier version left readable by others is narrowed when continued.
  ::chmod((dir.path() / "lomarin.log.2026-12-13").c_str(), 0644);
  {
    log::DailyLogFile file(dir.path(), [&] { return now; });
    ASSERT_TRUE(file.open());
  }
  ASSERT_EQ(::stat((dir.path() / "lomarin.log.2026-12-13").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ::umask(old_mask);

  // A link at the day's name (to a file someone wants us to write) is not opened.
  std::ofstream(dir.path() / "target") << "theirs\n";
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "lomarin.log.2026-12-14");
  now = utc(2026, 12, 14, 8);
  log::DailyLogFile file(dir.path(), [&] { return now; });
  EXPECT_FALSE(file.open());
  file.write_line("y");
  EXPECT_EQ(read_file(dir.path() / "target"), "theirs\n");
}

TEST(LogQueue, DropsNewLinesWhenFullAndNeverBlocks) {
  std::mutex gate;
  std::vector<std::string> written;
  gate.lock();  // hold the writer on its first line
  log::QueuedLogSink sink(
      [&](const std::string& line) {
        std::lock_guard g(gate);
        written.push_back(line);
      },
      3);
  ASSERT_TRUE(sink.start());
  sink.submit("a");
  // Wait until the writer has taken "a" and is stuck on the gate.
  while (true) {
    std::this_thread::sleep_for(milliseconds(1));
    sink.submit("probe");
    if (sink.dropped() == 0) break;
  }
  // The queue may hold some probes; fill it up and overflow it.
  for (int i = 0; i < 10; ++i) sink.submit("x" + std::to_string(i));
  EXPECT_GT(sink.dropped(), 0u);
  gate.unlock();
  sink.drain();
  EXPECT_LE(written.size(), 1u + 3u);
  EXPECT_EQ(written.front(), "a");
}

TEST(LogSetup, FolderThatIsAFileMeansNoLogging) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "logs") << "in the way";
  EXPECT_FALSE(log::setup_logging(dir.path() / "logs"));
  EXPECT_FALSE(log::setup_logging(std::nullopt));
}

}  // namespace
}  // namespace lomarin
