// The picture commands in the program's table: task commands whose work runs on
// the picture check's own pool, over the job queue the setup hook builds.
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.hpp"
#include "app/setup_app.hpp"
#include "core/runtime.hpp"
#include "picture/jobs.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

TEST(PictureCommandsInTheTable, RunAsTasksAndAnswerThroughTheDispatcher) {
  testing::TempDir dir;
  Runtime runtime(2, 2);
  AppDispatcher dispatcher(runtime);
  for (const char* name : {"post_analyze", "post_export"}) {
    const CommandSpec* spec = dispatcher.find(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->runs_on, RunsOn::Task);
  }

  auto state = std::make_shared<AppState>();
  state->picture_jobs = std::make_shared<picture::PictureJobs>();
  dispatcher.manage(state);

  // A 1 × 1 BMP.
  const std::string bmp("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04\0\0\0"
                        "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x10\x20\x30\0",
                        58);
  std::ofstream(dir.path() / "one.bmp", std::ios::binary) << bmp;

  auto analyze = std::make_shared<testing::RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch({"post_analyze", {{"path", (dir.path() / "one.bmp").string()}}, "main", true, analyze}));
  testing::Answer a = analyze->wait();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["format"], "bmp");
  EXPECT_EQ(a.value["width"], 1);

  auto exported = std::make_shared<testing::RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch({"post_export",
                                   {{"source", (dir.path() / "one.bmp").string()},
                                    {"destination", (dir.path() / "one.png").string()},
                                    {"redactions", Json::array()}},
                                   "main",
                                   true,
                                   exported}));
  testing::Answer e = exported->wait();
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.text, "null");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "one.png"));
  runtime.join();
}

}  // namespace
}  // namespace lomarin
