#include <gtest/gtest.h>

#include <condition_variable>

#include "core/dispatcher.hpp"
#include "support/recording_responder.hpp"

namespace lomarin {
namespace {

Reply echo_text(CommandCall& call) {
  auto v = call.text("value");
  if (!v) return Reply::text(v.error());
  return Reply::success(*v);
}

Reply optional_kinds(CommandCall& call) {
  auto o = call.optional_object("fields");
  if (!o) return Reply::text(o.error());
  auto t = call.optional_object_of_texts("params");
  if (!t) return Reply::text(t.error());
  auto a = call.optional_any("body");
  if (!a) return Reply::text(a.error());
  return Reply::success(Json::array({o->has_value(), t->has_value(), a->has_value()}));
}

Reply fails(CommandCall&) { return Reply::error(AppError::make("NOT_FOUND")); }

// Where the body saw its arguments; the test's responder looks there on answering.
const Json* g_seen_args = nullptr;
Reply keeps_args(CommandCall& call) {
  g_seen_args = &call.args();
  return Reply::success(call.args()["password"]);
}

std::vector<CommandSpec> table() {
  return {
    {"echo", RunsOn::UiThread, echo_text},
    {"echo_task", RunsOn::Task, echo_text},
    {"kinds", RunsOn::UiThread, optional_kinds},
    {"fails", RunsOn::Task, fails},
    {"login_ui", RunsOn::UiThread, keeps_args},
    {"login_task", RunsOn::Task, keeps_args},
  };
}

class DispatcherTest : public ::testing::Test {
 protected:
  Runtime runtime{2, 2};
  Dispatcher dispatcher{runtime, table()};

  testing::Answer call(const std::string& name, Json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    Invocation inv{name, std::move(args), "main", true, responder};
    EXPECT_TRUE(dispatcher.dispatch(std::move(inv)));
    return responder->wait();
  }
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  auto responder = std::make_shared<testing::RecordingResponder>();
  for (const char* name : {"Echo", "ECHO", "echo ", "ech"}) {
    EXPECT_FALSE(dispatcher.dispatch(Invocation{name, Json::object(), "main", true, responder})) << name;
  }
  EXPECT_EQ(command_not_found("ECHO"), "Command ECHO not found");
}

TEST_F(DispatcherTest, ArgumentErrorsAreTexts) {
  auto missing = call("echo", Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "invalid args `value` for command `echo`: command echo missing required key value");
  auto wrong = call("echo_task", Json{{"value", 7}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.value.is_string());
  EXPECT_EQ(wrong.value.get<std::string>().rfind("invalid args `value` for command `echo_task`: ", 0), 0u);
  auto null_value = call("echo", Json{{"value", nullptr}});
  EXPECT_FALSE(null_value.ok);
}

TEST_F(DispatcherTest, SuccessIsCompactJsonAndExtraKeysAreIgnored) {
  auto r = call("echo_task", Json{{"value", "hi"}, {"extra", 1}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, "\"hi\"");
}

TEST(ResolveInvoke, ValueThatIsNotUtf8IsRejectedWithText) {
  // File names from the dialogs are bytes; one that is not UTF-8 cannot travel as JSON.
  testing::RecordingResponder responder;
  resolve_invoke(responder, Reply::success(Json(std::string("/home/u/caf\xe9.png"))));
  auto answer = responder.wait();
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.is_string());
  EXPECT_EQ(responder.answers(), 1);
}

TEST_F(DispatcherTest, OptionalKindsTakeAbsentAndNullAsEmpty) {
  EXPECT_EQ(call("kinds", Json::object()).text, "[false,false,false]");
  EXPECT_EQ(call("kinds", Json{{"fields", nullptr}, {"params", nullptr}, {"body", nullptr}}).text,
            "[false,false,false]");
  EXPECT_EQ(call("kinds", Json{{"fields", Json::object()}, {"params", {{"id", "x"}}}, {"body", 0}}).text,
            "[true,true,true]");
  for (Json bad : {Json{{"fields", "x"}}, Json{{"fields", Json::array()}}, Json{{"params", {{"id", 1}}}}}) {
    auto r = call("kinds", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_TRUE(r.value.is_string());
  }
}

TEST_F(DispatcherTest, BodyErrorsRejectWithTheErrorObject) {
  auto r = call("fails", Json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.dump(), R"({"code":"NOT_FOUND","retryable":false})");
}

TEST_F(DispatcherTest, TasksKeepWhatTheirBodyHoldsAlive) {
  // A body that owns an object: the task must keep it while it runs even when
  // the dispatcher is gone.
  auto owned = std::make_shared<std::string>("kept");
  std::weak_ptr<std::string> watch = owned;
  auto responder = std::make_shared<testing::RecordingResponder>();
  {
    std::vector<CommandSpec> t;
    t.push_back({"owns", RunsOn::Task, [owned = std::move(owned)](CommandCall&) { return Reply::success(*owned); }});
    Dispatcher d{runtime, std::move(t)};
    ASSERT_TRUE(d.dispatch(Invocation{"owns", Json::object(), "main", true, responder}));
  }
  EXPECT_EQ(responder->wait().text, "\"kept\"");
  runtime.join();
  EXPECT_TRUE(watch.expired());
}

// Answers by checking that every argument text was wiped before the answer left.
class WipeCheckingResponder : public testing::RecordingResponder {
 public:
  void resolve(std::string json_text) override {
    wiped = g_seen_args && (*g_seen_args)["password"] == "" && (*g_seen_args)["nested"][0]["code"] == "";
    testing::RecordingResponder::resolve(std::move(json_text));
  }
  bool wiped = false;
};

TEST_F(DispatcherTest, ArgumentTextsAreWipedOnceTheBodyIsDone) {
  for (const char* name : {"login_ui", "login_task"}) {
    g_seen_args = nullptr;
    auto responder = std::make_shared<WipeCheckingResponder>();
    Json args{{"password", "hunter2"}, {"nested", Json::array({Json{{"code", "123456"}}})}};
    ASSERT_TRUE(dispatcher.dispatch(Invocation{name, std::move(args), "main", true, responder}));
    auto answer = responder->wait();
    EXPECT_EQ(answer.text, "\"hunter2\"") << name;  // the body read the value before the wipe
    EXPECT_TRUE(responder->wiped) << name;
  }
}

TEST(AppInfo, AlwaysAnswersTheVersion) {
  Runtime runtime{1, 1};
  Dispatcher dispatcher{runtime, {{"app_info", RunsOn::UiThread, cmd_app_info}}};
  auto responder = std::make_shared<testing::RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch(Invocation{"app_info", Json{{"any", 1}}, "main", true, responder}));
  EXPECT_EQ(responder->wait().text, R"({"version":"0.1.0"})");
}

}  // namespace
}  // namespace lomarin
