// The keyring is shared with every other process of this program: a forget run
// ("--forget-this-pc") or another instance may delete or replace the stored
// refresh token while a refresh of this process is on its way. The refresh then
// keeps nothing, and the session ends in this process too.
#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "account/api_client.hpp"
#include "account/api_test_env.hpp"
#include "core/secret_store.hpp"
#include "platform/secret_backends.hpp"
#include "support/gate.hpp"
#include "support/http_test_server.hpp"

namespace lomarin {
namespace {

using testing::ApiTestEnv;
using testing::Gate;
using testing::HttpTestServer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::token_body;

// What the other process does to the stored refresh token while this one's
// refresh is held at the server, and what the server's answer carries.
struct Elsewhere {
  const char* name;
  // The forget run deletes the entry; a sign-in there replaces it.
  std::optional<std::string> other_process_stores;
  std::optional<std::string> rotated;  // the refresh answer's "refreshToken"
};

void PrintTo(const Elsewhere& c, std::ostream* os) { *os << c.name; }

class SessionEndedElsewhere : public ::testing::TestWithParam<Elsewhere> {};

TEST_P(SessionEndedElsewhere, ARefreshInFlightKeepsNothingAndTheSessionEnds) {
  const Elsewhere& c = GetParam();
  HttpTestServer server;
  Gate reached, release;
  std::atomic<int> refreshes{0};
  server.on("POST", "/v1/auth/refresh", [&](const RecordedRequest&) {
    // The first refresh is held; a later one (with another sign-in's token) is not.
    if (++refreshes > 1) return ScriptedAnswer{200, token_body("access-3", "s-3")};
    reached.open();
    release.wait();
    return ScriptedAnswer{200, token_body("access-2", "s-1", c.rotated)};
  });
  server.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u-1"})"});
  auto keyring = platform::make_memory_secret_backend();
  ApiTestEnv env{server.origin(), {}, keyring};
  env.store_refresh("refresh-1");
  const std::uint64_t generation = env.client->session_generation();

  std::optional<Result<Json>> call;
  std::thread caller([&] { call = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, false); });
  if (!reached.wait()) {
    release.open();
    caller.join();
    FAIL() << "the refresh never reached the server";
  }
  // The other process: its own client over the same settings and keyring.
  {
    ApiClient other(env.settings, std::make_shared<SecretStore>(keyring));
    if (c.other_process_stores) {
      ASSERT_TRUE(other.secrets().secret_set(other.refresh_entry_name(), *c.other_process_stores));
    } else {
      auto forgot = other.forget_server_secrets();
      ASSERT_TRUE(forgot) << forgot.error();
    }
  }
  release.open();
  caller.join();

  EXPECT_EQ(env.stored_refresh(), c.other_process_stores) << "refresh entry after the other process";
  ASSERT_TRUE(call);
  ASSERT_FALSE(*call) << "the call answered in a session that ended elsewhere";
  EXPECT_EQ(call->error().code, "UNAUTHENTICATED");
  EXPECT_TRUE(server.requests_to("GET", "/v1/me").empty());

  // The session has ended here as well: a new generation, no token handed out,
  // and nothing more sent with the refreshed access token.
  EXPECT_NE(env.client->session_generation(), generation);
  server.clear_requests();
  auto after = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, false);
  if (c.other_process_stores) {
    // The entry another sign-in left is that session's own: this process may use it.
    EXPECT_TRUE(after) << after.error().code;
  } else {
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().code, "UNAUTHENTICATED");
    EXPECT_TRUE(server.requests().empty());
  }
  for (const auto& r : server.requests()) {
    EXPECT_NE(r.header("authorization").value_or(""), "Bearer access-2") << r.method << " " << r.path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    OtherProcess, SessionEndedElsewhere,
    ::testing::Values(Elsewhere{"ForgetRunThenRotatedToken", std::nullopt, "refresh-2"},
                      Elsewhere{"ForgetRunThenNoRotatedToken", std::nullopt, std::nullopt},
                      Elsewhere{"OtherSignInThenRotatedToken", "refresh-other", "refresh-2"}),
    [](const auto& p) { return std::string(p.param.name); });

// The refresh that finds its own token still stored goes on as before: the rotated
// token replaces it and the session stays.
TEST(SessionEndedElsewhereControl, ARefreshWhoseTokenIsStillStoredKeepsTheRotatedOne) {
  HttpTestServer server;
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body("access-2", "s-1", "refresh-2")});
  server.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u-1"})"});
  ApiTestEnv env{server.origin()};
  env.store_refresh("refresh-1");
  const std::uint64_t generation = env.client->session_generation();
  auto me = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(me) << me.error().code;
  EXPECT_EQ(env.stored_refresh(), "refresh-2");
  EXPECT_EQ(env.client->session_generation(), generation);
}

}  // namespace
}  // namespace lomarin
