#include "picture/commands.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "picture/fixtures.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_home.hpp"

namespace lomarin::picture {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;

class PictureCommands : public ::testing::Test {
 protected:
  Reply call(Reply (*body)(CommandCall&, PictureJobs&), Json args, PictureJobs& jobs) {
    Invocation inv;
    inv.name = body == &post_analyze ? "post_analyze" : "post_export";
    inv.args = std::move(args);
    auto responder = std::make_shared<testing::RecordingResponder>();
    inv.responder = responder;
    CommandCall c(inv);
    Reply reply = body(c, jobs);
    if (!reply.later) return reply;
    testing::Answer answer = responder->wait();
    return Reply{answer.ok, answer.value};
  }
  PictureJobs jobs_{4};
  testing::TempDir dir_;
};

TEST_F(PictureCommands, AnalyzeRepliesWithTheResultOrTheLoadError) {
  const fs::path png = dir_.path() / "p.png";
  fx::write(png, fx::png(400, 300, PNG_COLOR_TYPE_RGB, 8, std::vector<std::uint8_t>(400 * 300 * 3, 128)));
  Reply ok = call(post_analyze, {{"path", png.string()}}, jobs_);
  ASSERT_TRUE(ok.ok) << ok.value.dump();
  EXPECT_EQ(ok.value["width"], 400);
  EXPECT_EQ(ok.value["height"], 300);
  EXPECT_EQ(ok.value["format"], "png");
  EXPECT_EQ(ok.value["preview"].get<std::string>().rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  EXPECT_EQ(ok.value["findings"], Json::array());
  std::vector<std::string> keys;
  for (const auto& [k, v] : ok.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "format", "preview", "findings", "textScanned",
                                            "facesScanned", "qrScanned", "qrStoppedEarly", "textStoppedEarly",
                                            "facesStoppedEarly"}));
  EXPECT_EQ(ok.value["qrScanned"], true);

  Reply missing = call(post_analyze, {{"path", (dir_.path() / "none.png").string()}}, jobs_);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value.dump(),
            R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"image","code":"unreadable"}]})");

  Reply no_path = call(post_analyze, Json::object(), jobs_);
  EXPECT_FALSE(no_path.ok);
  EXPECT_TRUE(no_path.value.is_string());
  Reply number = call(post_analyze, {{"path", 3}}, jobs_);
  EXPECT_TRUE(number.value.is_string());
}

TEST_F(PictureCommands, ExportDecodesItsArgumentsInOrderAndRepliesNull) {
  const fs::path src = dir_.path() / "s.bmp";
  fx::write(src, fx::bmp(10, 10, 24, fx::pattern_rgba(10, 10)));
  const std::string dst = (dir_.path() / "d.png").string();
  ASSERT_TRUE(call(post_analyze, {{"path", src.string()}}, jobs_).ok);  // areas apply to an analysed picture

  Reply ok = call(post_export,
                  {{"source", src.string()}, {"destination", dst}, {"redactions", Json::parse(R"([{"x":0,"y":0,"w":1,"h":1,"mode":"cover","id":"f1"}])")}},
                  jobs_);
  EXPECT_TRUE(ok.ok);
  EXPECT_TRUE(ok.value.is_null());
  EXPECT_TRUE(fs::exists(dst));

  Reply empty = call(post_export, {{"source", src.string()}, {"destination", dst}, {"redactions", Json::array()}}, jobs_);
  EXPECT_TRUE(empty.ok);

  struct Case {
    Json args;
    const char* names;  // the argument the rejection names
  };
  const Case cases[] = {
      {{{"destination", dst}, {"redactions", Json::array()}}, "`source`"},
      {{{"source", 1}, {"destination", 2}, {"redactions", 3}}, "`source`"},
      {{{"source", src.string()}, {"redactions", Json::array()}}, "`destination`"},
      {{{"source", src.string()}, {"destination", dst}}, "`redactions`"},
      {{{"source", src.string()}, {"destination", dst}, {"redactions", Json::parse(R"([{"x":0,"y":0,"w":1,"h":1,"mode":"smear"}])")}},
       "`redactions`"},
  };
  for (const auto& c : cases) {
    Reply r = call(post_export, c.args, jobs_);
    ASSERT_FALSE(r.ok);
    ASSERT_TRUE(r.value.is_string()) << r.value.dump();
    EXPECT_NE(r.value.get<std::string>().find(c.names), std::string::npos) << r.value.dump();
    EXPECT_NE(r.value.get<std::string>().find("`post_export`"), std::string::npos);
  }

  Reply gif = call(post_export, {{"source", src.string()}, {"destination", dst + ".gif"}, {"redactions", Json::array()}}, jobs_);
  EXPECT_EQ(gif.value.dump(),
            R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"image","code":"unsupported_destination"}]})");
}

TEST_F(PictureCommands, AJobDroppedUnrunIsAnInternalError) {
  PictureJobs dropping;
  dropping.stop();
  Reply r = call(post_analyze, {{"path", "/nonexistent"}}, dropping);
  EXPECT_EQ(r.value.dump(), R"({"code":"INTERNAL","retryable":false})");
}

// A job that throws (out of memory in a decoder's own code) answers INTERNAL and
// the next job still runs.
TEST(PictureJobsFailures, AJobThatThrowsAnswersInternalAndTheNextRuns) {
  PictureJobs jobs(1);
  auto failed = std::make_shared<testing::RecordingResponder>();
  jobs.run_then<int>([]() -> int { throw std::bad_alloc(); },
                     [answer = LaterReply(failed)](int) { answer.send(Reply::success(1)); });
  EXPECT_EQ(failed->wait().value.dump(), R"({"code":"INTERNAL","retryable":false})");
  auto next = std::make_shared<testing::RecordingResponder>();
  jobs.run_then<int>([] { return 2; }, [answer = LaterReply(next)](int v) { answer.send(Reply::success(v)); });
  EXPECT_EQ(next->wait().text, "2");
}

TEST(PictureJobsBound, NoMoreThanTheBoundRunAtOnceAndAllFinish) {
  PictureJobs jobs(2);
  std::atomic<int> now{0}, peak{0};
  std::atomic<int> sum{0};
  std::atomic<int> left{6};
  std::mutex mutex;
  std::condition_variable all_done;
  for (int i = 0; i < 6; ++i) {
    jobs.run_then<int>(
        [&, i] {
          const int n = ++now;
          int p = peak.load();
          while (n > p && !peak.compare_exchange_weak(p, n)) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          --now;
          return i;
        },
        [&](int r) {
          sum += r;
          std::lock_guard lock(mutex);
          if (--left == 0) all_done.notify_all();
        });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(all_done.wait_for(lock, std::chrono::seconds(30), [&] { return left == 0; }));
  }
  EXPECT_EQ(sum, 0 + 1 + 2 + 3 + 4 + 5);
  EXPECT_LE(peak, 2);
  EXPECT_GE(peak, 1);
}

}  // namespace
}  // namespace lomarin::picture
