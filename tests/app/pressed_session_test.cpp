// A command the page sends may wait for a thread of its pool (behind a keyring
// prompt, behind vendor-API calls waiting on a slow network). While it waits,
// the session it was pressed in can end and another begin. Started afterwards,
// a command that names no record of its own acts in no session but its own.
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "account/account_commands.hpp"
#include "account/api_test_env.hpp"
#include "app/command_table.hpp"
#include "support/gate.hpp"
#include "support/http_test_server.hpp"
#include "support/recording_responder.hpp"

namespace lomarin {
namespace {

using testing::ApiTestEnv;
using testing::Gate;
using testing::HttpTestServer;
using testing::problem;
using testing::RecordedRequest;
using testing::RecordingResponder;
using testing::ScriptedAnswer;
using testing::token_body;

Json api_args(const char* route, Json body = nullptr) {
  return Json{{"route", route}, {"params", nullptr}, {"query", nullptr}, {"body", std::move(body)}};
}

struct Pressed {
  const char* name;
  const char* command;
  Json args;
  std::function<WorkPool&(Runtime&)> pool;  // where the command waits for a thread
  const char* method;                       // its request to the server
  const char* path;
};

void PrintTo(const Pressed& p, std::ostream* os) { *os << p.name; }

WorkPool& keyring_pool(Runtime& r) { return r.keyring(); }
WorkPool& blocking_pool(Runtime& r) { return r.blocking(); }

// Account A is signed in (its stored refresh token, an access token cached);
// account B signs in with "/v1/auth/login". The server names whoever a bearer
// token belongs to, and answers each route the rows send.
class PressedSession : public ::testing::TestWithParam<Pressed> {
 protected:
  PressedSession() {
    server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body("access-A", "s-a")});
    server.on("POST", "/v1/auth/login", ScriptedAnswer{200, token_body("access-B", "s-b", "refresh-B")});
    server.on("GET", "/v1/me", [](const RecordedRequest& r) {
      const std::string bearer = r.header("authorization").value_or("");
      if (bearer == "Bearer access-A") return ScriptedAnswer{200, R"({"id":"u-a"})"};
      if (bearer == "Bearer access-B") return ScriptedAnswer{200, R"({"id":"u-b"})"};
      return ScriptedAnswer{401, problem("UNAUTHENTICATED")};
    });
    server.on("POST", "/v1/auth/logout", ScriptedAnswer{204, ""});
    server.on("POST", "/v1/lock/incidents", ScriptedAnswer{201, R"({"id":"i-1"})"});
    server.on("PATCH", "/v1/watch/settings", ScriptedAnswer{200, "{}"});
    server.on("POST", "/v1/auth/sessions/revoke-others", ScriptedAnswer{204, ""});
    server.on("GET", "/health", ScriptedAnswer{200, "{}"});
    env.store_refresh("refresh-A");

    state->settings = env.settings;
    state->api = env.client;
    state->runtime = &runtime;
    dispatcher.manage(state);
  }
  // A test that stops early lets the held pool thread go before the pools end.
  ~PressedSession() override { release.open(); }

  // auth_logout's and auth_login's steps, made straight on the client: the pool
  // the pressed command waits in may be the one they would run in.
  void sign_out_a_and_sign_in_b() {
    ASSERT_TRUE(env.client->sign_out());
    const ApiServer at = env.client->current_server();
    Json body = {{"client", "desktop"}, {"email", "b@example.org"}, {"password", "pw-b"}};
    auto answer = env.client->call_route_at(at, "auth.login", {}, std::nullopt, body, false);
    ASSERT_TRUE(answer) << answer.error().code;
    auto signed_in = complete_sign_in(*env.client, at, *answer);
    ASSERT_TRUE(signed_in) << signed_in.error().code;
    ASSERT_EQ(signed_in->status.user_id, "u-b");
  }

  // Takes the one thread of `pool` until `release` opens.
  void hold(WorkPool& pool) {
    pool.post([this] {
      holding.open();
      release.wait();
    });
    ASSERT_TRUE(holding.wait());
  }

  HttpTestServer server;
  ApiTestEnv env{server.origin()};
  Runtime runtime{RuntimeSizes{2, 1, 1, 1}};
  AppDispatcher dispatcher{runtime};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  Gate holding, release;
};

TEST_P(PressedSession, ACommandStartedAfterItsSessionEndedIsRefusedAndSendsNothing) {
  const Pressed& p = GetParam();
  ASSERT_TRUE(env.client->call_route("users.me", {}, std::nullopt, std::nullopt, false));  // A's token cached

  hold(p.pool(runtime));
  auto responder = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch(Invocation{p.command, p.args, "main", true, responder}));
  sign_out_a_and_sign_in_b();
  server.clear_requests();
  release.open();
  auto answer = responder->wait();

  EXPECT_FALSE(answer.ok) << p.command << " ran in the session after the one it was pressed in";
  EXPECT_EQ(answer.value.is_object() ? answer.value.value("code", "") : "", "UNAUTHENTICATED") << answer.value;
  EXPECT_TRUE(server.requests_to(p.method, p.path).empty()) << p.method << " " << p.path << " went out";
  // B's session is untouched.
  EXPECT_EQ(env.stored_refresh(), "refresh-B");
  auto token = env.client->get_access_token();
  ASSERT_TRUE(token) << token.error().code;
  EXPECT_EQ(*token, "access-B");
}

INSTANTIATE_TEST_SUITE_P(
    NoRecordOfTheirOwn, PressedSession,
    ::testing::Values(
        Pressed{"SignOut", "auth_logout", Json::object(), keyring_pool, "POST", "/v1/auth/logout"},
        Pressed{"LockStart", "api_request", api_args("lock.start", Json::object()), blocking_pool, "POST",
                "/v1/lock/incidents"},
        Pressed{"WatchSettingsUpdate", "api_request", api_args("watch.settings.update", Json{{"enabled", true}}),
                blocking_pool, "PATCH", "/v1/watch/settings"},
        Pressed{"RevokeOtherSessions", "api_request", api_args("auth.sessions.revoke-others"), blocking_pool, "POST",
                "/v1/auth/sessions/revoke-others"}),
    [](const auto& p) { return std::string(p.param.name); });

// A mailbox connect takes its session as it starts: pressed in a session that
// ended while it waited for a thread, it is refused before it starts (before even
// its input is read), so it connects nothing for whoever is signed in now.
TEST_F(PressedSession, AMailboxConnectStartedAfterItsSessionEndedIsRefusedBeforeItStarts) {
  hold(runtime.own_threads());
  auto responder = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch(Invocation{"mail_connect", Json::object(), "main", true, responder}));
  sign_out_a_and_sign_in_b();
  release.open();
  auto answer = responder->wait();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value.is_object() ? answer.value.value("code", "") : "", "UNAUTHENTICATED") << answer.value;
}

// The same commands in the session they were pressed in go out as before, with
// that session's token; a route that needs no session goes out whatever session
// is in force when it starts.
TEST_F(PressedSession, CommandsInTheirOwnSessionAndRoutesOfNoSessionGoOut) {
  auto lock = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch(Invocation{"api_request", api_args("lock.start", Json::object()), "main", true, lock}));
  ASSERT_TRUE(lock->wait().ok);
  auto sent = server.requests_to("POST", "/v1/lock/incidents");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer access-A");

  hold(runtime.blocking());
  auto live = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch(Invocation{"api_request", api_args("health.live"), "main", true, live}));
  sign_out_a_and_sign_in_b();
  release.open();
  EXPECT_TRUE(live->wait().ok);
  EXPECT_EQ(server.requests_to("GET", "/health").size(), 1u);

  auto logout = std::make_shared<RecordingResponder>();
  ASSERT_TRUE(dispatcher.dispatch(Invocation{"auth_logout", Json::object(), "main", true, logout}));
  ASSERT_TRUE(logout->wait().ok);
  EXPECT_EQ(env.stored_refresh(), std::nullopt) << "B signed out in B's own session";
}

}  // namespace
}  // namespace lomarin
