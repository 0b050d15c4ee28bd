// Clearing this PC ends the session in memory: no token kept or handed out
// afterwards, whatever the keyring answered to the sign-out before it, and no
// refresh still on its way stores its rotated token after the entry is gone.
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "account/api_test_env.hpp"
#include "app/app_commands.hpp"
#include "platform/secret_backends.hpp"
#include "support/faulty_secret_backend.hpp"
#include "support/gate.hpp"
#include "support/http_test_server.hpp"

namespace lomarin {
namespace {

using testing::ApiTestEnv;
using testing::FaultySecretBackend;
using testing::Gate;
using testing::HttpTestServer;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::SecretOp;
using testing::token_body;

// A refresh of the stored sign-in is on its way (held at the server) when the
// server's secrets are forgotten: the rotated refresh token it brings back is not
// stored, and the call waiting for it gets no token.
TEST(ClearEndsSession, ARefreshInFlightStoresNothingAfterTheServerSecretsAreForgotten) {
  HttpTestServer server;
  Gate reached, release;
  server.on("POST", "/v1/auth/refresh", [&](const RecordedRequest&) {
    reached.open();
    release.wait();
    return ScriptedAnswer{200, token_body("access-2", "s-1", "refresh-2")};
  });
  server.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u-1"})"});
  ApiTestEnv env{server.origin()};
  env.store_refresh("refresh-1");

  std::optional<Result<Json>> call;
  std::thread caller([&] { call = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, false); });
  if (!reached.wait()) {
    release.open();
    caller.join();
    FAIL() << "the refresh never reached the server";
  }
  auto forgot = env.client->forget_server_secrets();
  release.open();
  caller.join();
  ASSERT_TRUE(forgot) << forgot.error();

  EXPECT_EQ(env.stored_refresh(), std::nullopt) << "refresh entry after the forget";
  ASSERT_TRUE(call);
  ASSERT_FALSE(*call);
  EXPECT_EQ(call->error().code, "UNAUTHENTICATED");
  EXPECT_TRUE(server.requests_to("GET", "/v1/me").empty());
}

// The sign-out's keyring deletion fails (its unlock prompt dismissed) and the
// forget's succeeds (the second prompt answered): clear_this_pc succeeds, and the
// access token cached before it is never sent again.
TEST(ClearEndsSession, ClearingEndsTheSessionInMemoryWhenTheSignOutsDeleteFailed) {
  HttpTestServer server;
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body("access-1")});
  server.on("POST", "/v1/auth/logout", ScriptedAnswer{204, ""});
  server.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u-1"})"});
  auto backend = std::make_shared<FaultySecretBackend>(platform::make_memory_secret_backend());
  ApiTestEnv env{server.origin(), {}, backend};
  env.store_refresh("refresh-1");
  ASSERT_TRUE(env.client->call_route("users.me", {}, std::nullopt, std::nullopt, false));  // caches access-1

  backend->fail_once(SecretOp::Remove, env.client->refresh_entry_name(), SecretFailure::NoStorageAccess);
  std::mutex account_lock;
  ClearThisPcContext context{account_lock, env.settings.get(), env.client.get(), nullptr, nullptr};
  Invocation inv;
  inv.name = "clear_this_pc";
  CommandCall call(inv);
  Reply r = cmd_clear_this_pc(call, context);
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_EQ(env.stored_refresh(), std::nullopt);

  server.clear_requests();
  auto after = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, false);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, "UNAUTHENTICATED");
  for (const auto& req : server.requests()) {
    EXPECT_FALSE(req.header("authorization")) << req.method << " " << req.path << " went out with the old token";
  }
  EXPECT_TRUE(server.requests_to("GET", "/v1/me").empty());
}

}  // namespace
}  // namespace lomarin
