#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "account/api_test_env.hpp"
#include "core/save_dialog.hpp"
#include "support/http_test_server.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

using testing::ApiTestEnv;
using testing::HttpTestServer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::token_body;

class AnsweringDialog : public SaveDialog {
 public:
  explicit AnsweringDialog(std::filesystem::path path) : path_(std::move(path)) {}
  void ask(const SaveDialogRequest&, Done done) override { done(path_); }

 private:
  std::filesystem::path path_;
};

// A token refresh that hangs at the server holds the session lock; the commands
// queued behind it must not take the threads that other commands need.
TEST(CommandTable, CommandsWaitingOnTheNetworkDoNotStarveOthers) {
  HttpTestServer server;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> refreshing{false};
  server.on("POST", "/v1/auth/refresh", [released, &refreshing](const RecordedRequest&) {
    refreshing = true;
    released.wait();
    return ScriptedAnswer{200, token_body("access-1", "s-1", "refresh-1")};
  });
  server.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u"})"});
  ApiTestEnv env{server.origin()};
  env.store_refresh("refresh-0");

  testing::TempDir dir;
  Runtime runtime{2, 2};
  AppDispatcher dispatcher{runtime};
  auto state = std::make_shared<AppState>();
  state->settings = env.settings;
  state->api = env.client;
  state->runtime = &runtime;
  state->save_dialog = std::make_shared<AnsweringDialog>(dir.path() / "export.json");
  dispatcher.manage(state);

  std::vector<std::shared_ptr<testing::RecordingResponder>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_shared<testing::RecordingResponder>());
    ASSERT_TRUE(dispatcher.dispatch(Invocation{
        "api_request", Json{{"route", "users.me"}, {"params", nullptr}, {"query", nullptr}, {"body", nullptr}}, "main",
        true, waiting.back()}));
  }
  while (!refreshing) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // A save (task pool) answers while the refresh still hangs.
  auto saver = std::make_shared<testing::RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch(
      Invocation{"save_text", Json{{"kind", "data-export"}, {"contents", "{}"}, {"date", "d"}}, "main", true, saver}));
  auto saved = std::async(std::launch::async, [saver] { return saver->wait(); });
  const bool answered = saved.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(answered) << "the save waited for the refresh";
  EXPECT_TRUE(saved.get().ok);
  for (auto& r : waiting) EXPECT_TRUE(r->wait().ok);
}

TEST(CommandTable, CommandsNeedingTheStateAnswerBeforeItExists) {
  Runtime runtime{1, 1};
  AppDispatcher dispatcher{runtime};
  auto responder = std::make_shared<testing::RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch(Invocation{"settings_get", Json::object(), "main", true, responder}));
  auto answer = responder->wait();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json(state_not_managed("settings_get")));
}

}  // namespace
}  // namespace lomarin
