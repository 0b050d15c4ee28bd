#include "account/route_table.hpp"

#include <set>

#include <gtest/gtest.h>

namespace lomarin {
namespace {

TEST(RouteTableParse, ObjectsArraysExtraKeysAndLastRowWins) {
  const std::string text = R"([
    {"id":"a.one","method":"GET","path":"/v1/a","auth":"access","uiCallable":true},
    ["b.two","POST","/v1/b/:id","none",false],
    {"uiCallable":false,"auth":"browser","path":"/v1/c","method":"DELETE","id":"c.three","note":[1,{"x":2}]},
    {"id":"a.one","method":"PATCH","path":"/v1/a2","auth":"none","uiCallable":false}
  ])";
  auto table = parse_route_table(text);
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->size(), 3u);
  EXPECT_EQ(table->at("a.one"), (RouteSpec{"a.one", "PATCH", "/v1/a2", "none", false}));
  EXPECT_EQ(table->at("b.two"), (RouteSpec{"b.two", "POST", "/v1/b/:id", "none", false}));
  EXPECT_EQ(table->at("c.three"), (RouteSpec{"c.three", "DELETE", "/v1/c", "browser", false}));
}

TEST(RouteTableParse, RefusesUnreadableTables) {
  const char* cases[] = {
      R"([{"id":"a","id":"b","method":"GET","path":"/","auth":"none","uiCallable":true}])",  // repeated key
      R"([{"method":"GET","path":"/","auth":"none","uiCallable":true}])",                    // missing id
      R"([{"id":"a","method":"GET","path":"/","auth":"none","uiCallable":"yes"}])",          // wrong type
      R"([{"id":"a","method":"GET","path":"/","auth":null,"uiCallable":true}])",
      R"([["a","GET","/","none"]])",                                                         // four values
      R"([["a","GET","/","none",true,1]])",                                                  // six values
      R"({"id":"a","method":"GET","path":"/","auth":"none","uiCallable":true})",             // not an array
      R"([] x)",                                                                             // trailing text
      R"([5])",
      "",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_route_table(text)) << text;
  }
}

TEST(RouteTableDeathTest, AnUnreadableBuiltInTableStopsTheProgram) {
  EXPECT_DEATH(load_route_table(R"([{"id":"a","method":"GET","path":"/","auth":"none","uiCallable":"no"}])"),
               "routes.json is generated from contracts and must be valid: route 0: field `uiCallable`");
}

TEST(BuiltInRouteTableDeathTest, LoadsOnlyAtTheFirstLookup) {
  // A fresh process, so that no other test has loaded the table yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool before = route_table_loaded();
        const bool found = find_route("health.live") != nullptr;
        std::exit(!before && found && route_table_loaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BuiltInRouteTable, LooksUpByExactId) {
  const RouteSpec* me = find_route("users.me");
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(*me, (RouteSpec{"users.me", "GET", "/v1/me", "access", true}));
  EXPECT_EQ(find_route("Users.me"), nullptr);
  EXPECT_EQ(find_route("users.me "), nullptr);
  EXPECT_EQ(find_route("GET /v1/me"), nullptr);

  std::set<std::string> closed;
  for (const auto& [id, spec] : route_table()) {
    if (!spec.ui_callable) closed.insert(id);
  }
  const std::set<std::string> expected = {
      "auth.register", "auth.login", "auth.login.2fa", "auth.refresh", "auth.logout", "auth.password.forgot",
      "auth.password.reset", "browser.state", "browser.aliases.create", "browser.accounts.add",
      "browser.snapshots.save", "browser.messages.list", "browser.disconnect"};
  EXPECT_EQ(closed, expected);
  EXPECT_EQ(*find_route("lock.steps.update"),
            (RouteSpec{"lock.steps.update", "PATCH", "/v1/lock/incidents/:id/steps/:key", "access", true}));
}

}  // namespace
}  // namespace lomarin
