/*
 * Tests Dispatcher, which finds a CommandSpec by exact name, gives its body a CommandCall to read
 * the arguments, runs the body where RunsOn says (UI thread, task, blocking or keyring pool, or an
 * own thread under a bound) and answers the Invocation's responder through resolve_invoke. Runtime
 * owns those threads; each test sizes it and joins it to stop them. Argument errors reject with a
 * text, body errors with an AppError object, and a thrown exception or a body dropped unrun with
 * INTERNAL. Argument texts are wiped after the body and before the answer leaves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "core/dispatcher.hpp"
#include "support/recording_responder.hpp"

namespace lomarin {
namespace {

// An argument failure is passed on through Reply::text, so the caller gets a plain string rather
// than an error object.
Reply echo_text(CommandCall& call) {
  auto v = call.text("value");
  if (!v) return Reply::text(v.error());
  return Reply::success(*v);
}

// Each optional getter gives an empty optional for an absent or null key and fails only on a wrong
// type; the reply lists presence in the order fields, params, body.
Reply optional_kinds(CommandCall& call) {
  auto o = call.optional_object("fields");
  if (!o) return Reply::text(o.error());
  auto t = call.optional_object_of_texts("params");
  if (!t) return Reply::text(t.error());
  auto a = call.optional_any("body");
  if (!a) return Reply::text(a.error());
  return Reply::success(Json::array({o->has_value(), t->has_value(), a->has_value()}));
}

// Always rejects with NOT_FOUND, to exercise the error-object path on a task.
Reply fails(CommandCall&) { return Reply::error(AppError::make("NOT_FOUND")); }

// Where the body saw its arguments; the test's responder looks there on answering.
const Json* g_seen_args = nullptr;
// Keeps the address of the arguments so a responder can look at them after the body has returned,
// and answers the password read before any wipe.
Reply keeps_args(CommandCall& call) {
  g_seen_args = &call.args();
  return Reply::success(call.args()["password"]);
}

// The table pairs UI-thread and task versions of the same bodies, so each behaviour is seen on
// both kinds of thread.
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
  // Members are built in order and destroyed in reverse, so the runtime outlives the dispatcher
  // that uses it.
  Dispatcher dispatcher{runtime, table()};

  // Dispatches as window "main" from a webview, expects the name to be found, then waits for the
  // answer.
  testing::Answer call(const std::string& name, Json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    Invocation inv{name, std::move(args), "main", true, responder};
    EXPECT_TRUE(dispatcher.dispatch(std::move(inv)));
    return responder->wait();
  }
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  auto responder = std::make_shared<testing::RecordingResponder>();
  // Case changes, a trailing space and a prefix all make dispatch return false.
  for (const char* name : {"Echo", "ECHO", "echo ", "ech"}) {
    EXPECT_FALSE(dispatcher.dispatch(Invocation{name, Json::object(), "main", true, responder})) << name;
  }
  // command_not_found puts the name into its message unchanged.
  EXPECT_EQ(command_not_found("ECHO"), "Command ECHO not found");
}

TEST_F(DispatcherTest, ArgumentErrorsAreTexts) {
  auto missing = call("echo", Json::object());
  EXPECT_FALSE(missing.ok);
  // The message names the key and the command, then gives the decoder's reason; for the number
  // given as "value" only that prefix is fixed.
  EXPECT_EQ(missing.value, "invalid args `value` for command `echo`: command echo missing required key value");
  auto wrong = call("echo_task", Json{{"value", 7}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.value.is_string());
  EXPECT_EQ(wrong.value.get<std::string>().rfind("invalid args `value` for command `echo_task`: ", 0), 0u);
  // A null is rejected for a required text just as an absence is.
  auto null_value = call("echo", Json{{"value", nullptr}});
  EXPECT_FALSE(null_value.ok);
}

TEST_F(DispatcherTest, SuccessIsCompactJsonAndExtraKeysAreIgnored) {
  // The unknown "extra" key is ignored, and the string comes back as compact JSON in quotes.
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
  // The rejection is delivered once, as a text.
  EXPECT_EQ(responder.answers(), 1);
}

TEST_F(DispatcherTest, OptionalKindsTakeAbsentAndNullAsEmpty) {
  EXPECT_EQ(call("kinds", Json::object()).text, "[false,false,false]");
  EXPECT_EQ(call("kinds", Json{{"fields", nullptr}, {"params", nullptr}, {"body", nullptr}}).text,
            "[false,false,false]");
  EXPECT_EQ(call("kinds", Json{{"fields", Json::object()}, {"params", {{"id", "x"}}}, {"body", 0}}).text,
            "[true,true,true]");
  // An object is required for fields, so a string or an array fails; every value of params must be
  // text, so {"id":1} fails.
  for (Json bad : {Json{{"fields", "x"}}, Json{{"fields", Json::array()}}, Json{{"params", {{"id", 1}}}}}) {
    auto r = call("kinds", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_TRUE(r.value.is_string());
  }
}

TEST_F(DispatcherTest, BodyErrorsRejectWithTheErrorObject) {
  auto r = call("fails", Json::object());
  EXPECT_FALSE(r.ok);
  // The error object is written in key order, code then retryable, with no other key.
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
    // After the move the lambda holds the only owner; watch expires only when the task's copy of
    // the body is destroyed.
    t.push_back({"owns", RunsOn::Task, [owned = std::move(owned)](CommandCall&) { return Reply::success(*owned); }});
    Dispatcher d{runtime, std::move(t)};
    ASSERT_TRUE(d.dispatch(Invocation{"owns", Json::object(), "main", true, responder}));
  }
  // The answer comes after the dispatcher's scope has closed, so the task did not depend on it.
  EXPECT_EQ(responder->wait().text, "\"kept\"");
  // Once joined, the runtime has let go of the body and its string, so the weak pointer has
  // expired.
  runtime.join();
  EXPECT_TRUE(watch.expired());
}

TEST_F(DispatcherTest, OwnThreadBodiesRunOffBothPoolsAndNeverHoldThem) {
  // Every pool thread is busy until the test lets go; a body on a thread of its
  // own still runs and answers.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  auto hold = [&] {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return release; });
  };
  // Two holds are posted to each of the task and blocking pools, and each blocks until release is
  // set.
  for (int i = 0; i < 2; ++i) {
    runtime.tasks().post(hold);
    runtime.blocking().post(hold);
  }
  std::vector<CommandSpec> t;
  // on_pool stays false only if the body runs on neither pool's threads.
  t.push_back({"own", RunsOn::OwnThread, [this](CommandCall& call) {
                 const bool on_pool = runtime.tasks().running_in_this_thread() ||
                                      runtime.blocking().running_in_this_thread();
                 return Reply::success(Json::array({on_pool, call.args()["password"]}));
               }});
  Dispatcher d{runtime, std::move(t)};
  auto responder = std::make_shared<testing::RecordingResponder>();
  ASSERT_TRUE(d.dispatch(Invocation{"own", {{"password", "pw"}}, "main", true, responder}));
  // The password is still readable inside the body.
  EXPECT_EQ(responder->wait().text, R"([false,"pw"])");
  {
    // release is set under the mutex before notify_all so that no hold misses it; join then waits
    // for the holds to finish.
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  runtime.join();
}

// Answers by checking that every argument text was wiped before the answer left.
class WipeCheckingResponder : public testing::RecordingResponder {
 public:
  void resolve(std::string json_text) override {
    // wiped stays false when no body recorded its arguments.
    wiped = g_seen_args && (*g_seen_args)["password"] == "" && (*g_seen_args)["nested"][0]["code"] == "";
    testing::RecordingResponder::resolve(std::move(json_text));
  }
  bool wiped = false;
};

TEST_F(DispatcherTest, ArgumentTextsAreWipedOnceTheBodyIsDone) {
  // Both the UI-thread and the task paths must wipe texts at every depth, not only at the top
  // level.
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

// app_info ignores its arguments and answers only the version.
TEST(AppInfo, AlwaysAnswersTheVersion) {
  Runtime runtime{1, 1};
  Dispatcher dispatcher{runtime, {{"app_info", RunsOn::UiThread, cmd_app_info}}};
  auto responder = std::make_shared<testing::RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch(Invocation{"app_info", Json{{"any", 1}}, "main", true, responder}));
  EXPECT_EQ(responder->wait().text, R"({"version":"0.1.0"})");
}

}  // namespace
}  // namespace lomarin

namespace lomarin {
namespace {

// Command names live as long as the test program (a spec holds a view).
std::string_view kept_name(std::string name) {
  // A deque never moves existing elements on emplace_back, so earlier views stay valid; being
  // static, the names last to program exit.
  static std::deque<std::string> names;
  return names.emplace_back(std::move(name));
}

// Lets the test hold bodies and jobs until it lets go.
class Gate {
 public:
  // The notify before blocking lets holds see the raised count; waiting_ drops again once the gate
  // opens.
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  // The gate never closes again, so every later wait returns at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `n` are held at once; false after 30 s.
  bool holds(int n) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's value, so a timeout before n waiters gives
    // false.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= n; });
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// All five thread kinds; the failure tests create their commands once per kind.
const RunsOn kEveryKind[] = {RunsOn::UiThread, RunsOn::Task, RunsOn::Blocking, RunsOn::Keyring, RunsOn::OwnThread};

// A body that throws, whatever it throws and wherever it runs, answers INTERNAL;
// the program goes on and the next command of the same kind answers as usual.
TEST(DispatcherFailures, ABodyThatThrowsAnswersInternalOnEveryKindOfThread) {
  // With every size at 1, the echo sent after the throws answers only if the thread kind still
  // works after them.
  Runtime runtime{RuntimeSizes{1, 1, 1, 1}};
  std::vector<CommandSpec> t;
  for (RunsOn kind : kEveryKind) {
    // The kind's number keeps the command names distinct across kinds.
    const std::string n = std::to_string(static_cast<int>(kind));
    // Three sources of exceptions: a standard logic error, bad_alloc, and at() on an absent key in
    // the JSON library.
    t.push_back({kept_name("logic_" + n), kind, [](CommandCall&) -> Reply { throw std::logic_error("x"); }});
    t.push_back({kept_name("memory_" + n), kind, [](CommandCall&) -> Reply { throw std::bad_alloc(); }});
    t.push_back({kept_name("json_" + n), kind, [](CommandCall& call) -> Reply {
                   return Reply::success(call.args().at("missing"));  // the JSON library throws
                 }});
    t.push_back({kept_name("echo_" + n), kind, echo_text});
  }
  Dispatcher d{runtime, std::move(t)};
  for (RunsOn kind : kEveryKind) {
    const std::string n = std::to_string(static_cast<int>(kind));
    for (const char* failing : {"logic_", "memory_", "json_"}) {
      auto responder = std::make_shared<testing::RecordingResponder>();
      ASSERT_TRUE(d.dispatch(Invocation{failing + n, {{"password", "pw"}}, "main", true, responder}));
      testing::Answer a = responder->wait();
      EXPECT_FALSE(a.ok) << failing << n;
      EXPECT_EQ(a.value.dump(), R"({"code":"INTERNAL","retryable":false})") << failing << n;
      // One answer exactly: the exception path must not answer twice.
      EXPECT_EQ(responder->answers(), 1) << failing << n;
    }
    auto after = std::make_shared<testing::RecordingResponder>();
    ASSERT_TRUE(d.dispatch(Invocation{"echo_" + n, {{"value", "still here"}}, "main", true, after}));
    EXPECT_EQ(after->wait().text, "\"still here\"") << n;
  }
  runtime.join();
}

// A body that took a later answer and then threw is answered once, INTERNAL.
TEST(DispatcherFailures, ABodyThatThrowsAfterTakingALaterAnswerIsAnsweredOnce) {
  Runtime runtime{RuntimeSizes{1, 1, 1, 1}};
  std::vector<CommandSpec> t;
  t.push_back({"later_then_throw", RunsOn::Task, [](CommandCall& call) -> Reply {
                 // The handle from answer_later is destroyed while the exception unwinds; neither
                 // that destruction nor the dispatcher's catch may add a second answer.
                 auto answer = call.answer_later();
                 throw std::runtime_error("after taking the answer");
               }});
  Dispatcher d{runtime, std::move(t)};
  auto responder = std::make_shared<testing::RecordingResponder>();
  ASSERT_TRUE(d.dispatch(Invocation{"later_then_throw", Json::object(), "main", true, responder}));
  EXPECT_EQ(responder->wait().value.dump(), R"({"code":"INTERNAL","retryable":false})");
  // Joining first gives a late second answer every chance to arrive before the count is taken.
  runtime.join();
  EXPECT_EQ(responder->answers(), 1);
}

// A queued body that never runs (the runtime stopped first) answers INTERNAL.
TEST(DispatcherFailures, AQueuedBodyDroppedUnrunAnswersInternal) {
  Runtime runtime{RuntimeSizes{1, 1, 1, 1}};
  Dispatcher d{runtime, {{"echo_task", RunsOn::Task, echo_text}}};
  // The runtime is stopped before dispatch; dispatch still returns true because the name is known,
  // and the dropped job must answer rather than leave the responder waiting.
  runtime.join();
  auto responder = std::make_shared<testing::RecordingResponder>();
  ASSERT_TRUE(d.dispatch(Invocation{"echo_task", {{"value", "v"}}, "main", true, responder}));
  EXPECT_EQ(responder->wait().value.dump(), R"({"code":"INTERNAL","retryable":false})");
}

// OwnThread bodies: at most the bound run at once; the rest wait their turn and
// are all answered.
TEST(DispatcherBounds, OwnThreadBodiesStartNoMoreThreadsThanTheBound) {
  // Five bodies go out under a bound of 2: two must run while three wait in line.
  Runtime runtime{RuntimeSizes{1, 1, 1, 2}};
  Gate gate;
  std::atomic<int> now{0}, peak{0};
  std::vector<CommandSpec> t;
  t.push_back({"long", RunsOn::OwnThread, [&](CommandCall&) {
                 // The compare-exchange loop raises peak to n unless another body has already
                 // stored a higher value.
                 const int n = ++now;
                 int p = peak.load();
                 while (n > p && !peak.compare_exchange_weak(p, n)) {
                 }
                 gate.wait();
                 --now;
                 return Reply::success(nullptr);
               }});
  Dispatcher d{runtime, std::move(t)};
  std::vector<std::shared_ptr<testing::RecordingResponder>> responders;
  for (int i = 0; i < 5; ++i) {
    responders.push_back(std::make_shared<testing::RecordingResponder>());
    ASSERT_TRUE(d.dispatch(Invocation{"long", Json::object(), "main", true, responders.back()}));
  }
  ASSERT_TRUE(gate.holds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a third to start, were it allowed
  EXPECT_EQ(gate.waiting(), 2);
  // The three queued bodies did not start threads of their own.
  EXPECT_EQ(runtime.own_threads().started_threads(), 2u);
  gate.open();
  // After the gate opens the queued bodies run in turn; every answer succeeds, and peak shows that
  // no more than two ran at once.
  for (auto& r : responders) EXPECT_TRUE(r->wait().ok);
  EXPECT_EQ(peak, 2);
  runtime.join();
}

// Keyring bodies waiting on an unlock prompt hold only the keyring pool: task,
// blocking and own-thread commands still answer meanwhile.
TEST(DispatcherBounds, KeyringBodiesWaitingOnAPromptHoldNoOtherPool) {
  // Four keyring bodies are sent and two are held in the prompt, so the keyring threads are all
  // busy and the rest are queued.
  Runtime runtime{RuntimeSizes{1, 1, 2, 1}};
  Gate prompt;
  std::vector<CommandSpec> t;
  t.push_back({"keyring", RunsOn::Keyring, [&](CommandCall&) {
                 prompt.wait();
                 return Reply::success(nullptr);
               }});
  for (RunsOn kind : {RunsOn::Task, RunsOn::Blocking, RunsOn::OwnThread}) {
    t.push_back({kept_name("echo_" + std::to_string(static_cast<int>(kind))), kind, echo_text});
  }
  Dispatcher d{runtime, std::move(t)};
  std::vector<std::shared_ptr<testing::RecordingResponder>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::make_shared<testing::RecordingResponder>());
    ASSERT_TRUE(d.dispatch(Invocation{"keyring", Json::object(), "main", true, waiting.back()}));
  }
  ASSERT_TRUE(prompt.holds(2));
  // Each other kind answers while the keyring bodies are blocked.
  for (RunsOn kind : {RunsOn::Task, RunsOn::Blocking, RunsOn::OwnThread}) {
    auto r = std::make_shared<testing::RecordingResponder>();
    ASSERT_TRUE(d.dispatch(Invocation{"echo_" + std::to_string(static_cast<int>(kind)), {{"value", "v"}}, "main",
                                      true, r}));
    EXPECT_EQ(r->wait().text, "\"v\"");
  }
  prompt.open();
  // Once the prompt opens, the held and the queued keyring bodies all answer.
  for (auto& r : waiting) EXPECT_TRUE(r->wait().ok);
  runtime.join();
}

}  // namespace
}  // namespace lomarin
