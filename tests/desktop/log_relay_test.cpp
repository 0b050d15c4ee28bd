/*
 * Tests the UI log relay commands on a plain Dispatcher that holds only log_event and
 * open_log_folder, reading written lines through LogCapture. They cover the event-name rule, how
 * levels map to written levels and targets, which fields arguments are accepted, the filter that
 * drops, sorts, caps and truncates relayed fields, and open_log_folder failing when its folder
 * cannot be made.
 */
#include "desktop/log_relay.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/log.hpp"
#include "support/log_capture.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_home.hpp"

namespace lomarin {
namespace {

std::vector<CommandSpec> relay_commands() {
  // Both commands are registered to run on the UI thread; no other command exists on this
  // dispatcher.
  return {{"log_event", RunsOn::UiThread, cmd_log_event}, {"open_log_folder", RunsOn::UiThread, cmd_open_log_folder}};
}

// log_event through the dispatcher, with the lines captured.
class LogEventTest : public ::testing::Test {
 protected:
  Runtime runtime{1, 1};
  Dispatcher dispatcher{runtime, relay_commands()};
  testing::LogCapture capture;

  testing::Answer call(Json args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    EXPECT_TRUE(dispatcher.dispatch(Invocation{"log_event", std::move(args), "main", true, responder}));
    return responder->wait();
  }
};

// Names with an upper-case letter, a space, a hyphen, no characters or 65 characters are dropped
// silently: the reply is still ok with null, so a caller cannot tell. The 64-character name is
// written, making 64 the upper length limit.
TEST_F(LogEventTest, EventNamesOutsideTheRuleWriteNothing) {
  for (const std::string& bad : std::vector<std::string>{"UI.page_failed", "ui page", "ui-page", "", std::string(65, 'a')}) {
    auto r = call(Json{{"level", "error"}, {"event", bad}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "null");
  }
  EXPECT_TRUE(capture.lines().empty());
  call(Json{{"level", "error"}, {"event", std::string(64, 'a')}});
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST_F(LogEventTest, LevelsAndTargets) {
  struct Case {
    const char* level;
    const char* written;
    const char* target;
  };
  // error, warn and info map to their upper-case forms. security is written as WARN under its own
  // target. Any other value, including upper-case "ERROR" and the empty string, falls back to
  // INFO.
  for (auto c : {Case{"error", "ERROR", "lomarin.ui"}, Case{"warn", "WARN", "lomarin.ui"},
                 Case{"security", "WARN", "security"}, Case{"info", "INFO", "lomarin.ui"},
                 Case{"ERROR", "INFO", "lomarin.ui"}, Case{"", "INFO", "lomarin.ui"}}) {
    // A new capture for each case, so earlier cases' lines are not counted.
    testing::LogCapture one;
    call(Json{{"level", c.level}, {"event", "ui.page_failed"}, {"fields", {{"kind", "TypeError"}}}});
    auto events = one.events();
    ASSERT_EQ(events.size(), 1u) << c.level;
    EXPECT_EQ(events[0]["level"], c.written) << c.level;
    EXPECT_EQ(events[0]["target"], c.target) << c.level;
    // The written fields hold the event name plus the filtered fields as a nested JSON string, not
    // as an object.
    EXPECT_EQ(events[0]["fields"].dump(), R"({"event":"ui.page_failed","fields":"{\"kind\":\"TypeError\"}"})");
  }
}

// An absent or null fields value is accepted, while a string or an array is an argument error
// returned as text. A missing level gives the exact message checked below.
TEST_F(LogEventTest, FieldsArgumentKinds) {
  EXPECT_TRUE(call(Json{{"level", "info"}, {"event", "a.b"}}).ok);
  EXPECT_TRUE(call(Json{{"level", "info"}, {"event", "a.b"}, {"fields", nullptr}}).ok);
  for (Json bad : {Json("text"), Json::array()}) {
    auto r = call(Json{{"level", "info"}, {"event", "a.b"}, {"fields", bad}});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.value.is_string());
  }
  auto missing = call(Json{{"event", "a.b"}});
  EXPECT_EQ(missing.value, "invalid args `level` for command `log_event`: command log_event missing required key level");
}

TEST(LogRelayFields, FilteringRules) {
  struct Case {
    const char* name;
    Json fields;
    std::string expected;
  };
  Json thirty = Json::object();
  // Keys run A0 to Z25, then wrap to A26 through D29, giving thirty distinct keys.
  for (int i = 0; i < 30; ++i) thirty[std::string(1, char('A' + i % 26)) + std::to_string(i)] = i;
  std::string expected_thirty;
  {
    // std::map orders keys lexicographically, so "A0" < "A26" < "B1". The first twenty in that
    // order are the expected survivors.
    std::map<std::string, int> all;
    for (int i = 0; i < 30; ++i) all[std::string(1, char('A' + i % 26)) + std::to_string(i)] = i;
    nlohmann::json kept = nlohmann::json::object();
    for (auto& [k, v] : all) {
      if (kept.size() == 20) break;
      kept[k] = v;
    }
    expected_thirty = kept.dump();
  }
  Json arrays_first = Json::object();
  // Keys a0 to a9 sort before every b key. If the skipped arrays counted toward the twenty, only
  // ten b entries would remain; the expected result keeps all fifteen.
  for (int i = 0; i < 10; ++i) arrays_first["a" + std::to_string(i)] = Json::array({1});
  for (int i = 0; i < 15; ++i) arrays_first["b" + std::to_string(10 + i)] = i;
  std::string long_text;
  for (int i = 0; i < 125; ++i) long_text += "\xc3\xa9" "a";  // 250 characters, half outside ASCII
  std::string first_200;
  // The 200-character cut counts characters, not bytes: first_200 is 100 two-character pairs, 300
  // bytes in all.
  for (int i = 0; i < 100; ++i) first_200 += "\xc3\xa9" "a";

  const Case cases[] = {
      {"sensitive names, whole-name match",
       Json{{"Password", "x"}, {"accessToken", "y"}, {"access_token", "z"}, {"EMAIL", "e"}},
       R"({"access_token":"z"})"},
      {"sorted keys, scalars kept", Json{{"b", 1}, {"a", true}, {"c", nullptr}, {"d", 1.5}},
       R"({"a":true,"b":1,"c":null,"d":1.5})"},
      {"thirty entries keep the twenty smallest keys", thirty, expected_thirty},
      {"skipped arrays do not count", arrays_first, [] {
         nlohmann::json k = nlohmann::json::object();
         for (int i = 0; i < 15; ++i) k["b" + std::to_string(10 + i)] = i;
         return k.dump();
       }()},
      {"strings cut to 200 characters", Json{{"s", long_text}}, nlohmann::json{{"s", first_200}}.dump()},
  };
  // Each case compares the filter's serialized output to the expected text.
  for (const auto& c : cases) EXPECT_EQ(log::filter_relayed_fields(c.fields), c.expected) << c.name;
}

TEST(OpenLogFolder, RejectsWhenTheFolderCannotBeCreated) {
  testing::IsolatedHome home;
  // The log folder lives at data/app.lomarin.desktop/logs under the isolated home. A regular file
  // placed there keeps the folder from being created, and the reply is a non-retryable INTERNAL.
  auto data = home.home() / "data" / "app.lomarin.desktop";
  std::filesystem::create_directories(data);
  std::ofstream(data / "logs") << "a file in the way";
  Runtime runtime{1, 1};
  Dispatcher dispatcher{runtime, relay_commands()};
  auto responder = std::make_shared<testing::RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch(Invocation{"open_log_folder", Json::object(), "main", true, responder}));
  auto r = responder->wait();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.dump(), R"({"code":"INTERNAL","retryable":false})");
}

}  // namespace
}  // namespace lomarin
