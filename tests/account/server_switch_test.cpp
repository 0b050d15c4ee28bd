// Tokens stay with the server that issued them while the server address changes
// under calls in flight, and callers waiting on one refresh share its outcome.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account/account_commands.hpp"
#include "account/api_client.hpp"
#include "account/api_test_env.hpp"
#include "core/secret_store.hpp"
#include "core/settings.hpp"
#include "support/gate.hpp"
#include "support/http_test_server.hpp"

namespace lomarin {
namespace {

using testing::ApiTestEnv;
using testing::Gate;
using testing::HttpTestServer;
using testing::problem;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::token_body;

// The in-memory store, except that the first read of one entry, and the first
// write of one entry, each wait at a gate.
class HeldRead : public SecretBackend {
 public:
  explicit HeldRead(std::shared_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}
  void hold(std::string name) {
    std::lock_guard lock(mutex_);
    held_ = std::move(name);
  }
  void hold_write(std::string name) {
    std::lock_guard lock(mutex_);
    held_write_ = std::move(name);
  }
  Result<std::optional<std::string>, SecretFailure> read(std::string_view service, std::string_view name) override {
    bool wait = false;
    {
      std::lock_guard lock(mutex_);
      if (held_ && *held_ == name) {
        held_.reset();
        wait = true;
      }
    }
    if (wait) {
      reached.open();
      release.wait();
    }
    return inner_->read(service, name);
  }
  Result<void, SecretFailure> write(std::string_view service, std::string_view name, std::string_view value) override {
    bool wait = false;
    {
      std::lock_guard lock(mutex_);
      if (held_write_ && *held_write_ == name) {
        held_write_.reset();
        wait = true;
      }
    }
    if (wait) {
      write_reached.open();
      write_release.wait();
    }
    return inner_->write(service, name, value);
  }
  Result<void, SecretFailure> remove(std::string_view service, std::string_view name) override {
    return inner_->remove(service, name);
  }
  Result<std::vector<std::string>, SecretFailure> entry_names(std::string_view service) override {
    return inner_->entry_names(service);
  }
  Gate reached;
  Gate release;
  Gate write_reached;
  Gate write_release;

 private:
  std::shared_ptr<SecretBackend> inner_;
  std::mutex mutex_;
  std::optional<std::string> held_;
  std::optional<std::string> held_write_;
};

// Where the call in flight is held while the server changes.
enum class HoldAt { StoreRead, RefreshExchange };

class ServerSwitch : public ::testing::TestWithParam<HoldAt> {
 protected:
  ServerSwitch() {
    // Server B refuses every token and records what it was offered.
    b.on("GET", "/v1/me", ScriptedAnswer{401, problem("UNAUTHENTICATED")});
    b.on("POST", "/v1/auth/refresh", ScriptedAnswer{401, problem("UNAUTHENTICATED")});
    a.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u-a"})"});
    a.on("POST", "/v1/auth/refresh", [this](const RecordedRequest&) {
      if (GetParam() == HoldAt::RefreshExchange) {
        exchange_reached.open();
        exchange_release.wait();
      }
      return ScriptedAnswer{200, token_body("access-A", "s-a", "refresh-A2")};
    });
    env.store_refresh("refresh-A");
  }

  std::string entry_of(const HttpTestServer& server) const {
    return "refresh:127.0.0.1:" + std::to_string(server.port());
  }

  Gate& reached() { return GetParam() == HoldAt::StoreRead ? backend->reached : exchange_reached; }
  Gate& release() { return GetParam() == HoldAt::StoreRead ? backend->release : exchange_release; }

  // settings_update's step: save the new address and drop the new server's session.
  Result<void> switch_to(const HttpTestServer& server) {
    return env.client->switch_server([&]() -> Result<bool> {
      Settings s = settings_snapshot(*env.settings);
      s.api_base_url = server.origin();
      auto saved = save_settings(*env.settings, s);
      if (!saved) return fail(std::move(saved).error());
      return true;
    });
  }

  HttpTestServer a;
  HttpTestServer b;
  Gate exchange_reached;
  Gate exchange_release;
  std::shared_ptr<HeldRead> backend = std::make_shared<HeldRead>(platform::make_memory_secret_backend());
  ApiTestEnv env{a.origin(), {}, backend};
};

TEST_P(ServerSwitch, NoTokenReachesAnotherServerThanItsOwn) {
  if (GetParam() == HoldAt::StoreRead) backend->hold(entry_of(a));
  std::optional<Result<Json>> in_flight;
  std::thread caller([&] { in_flight = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true); });
  if (!reached().wait()) {
    release().open();
    caller.join();
    FAIL() << "the call never reached the held step";
  }

  // The switch may have to wait for the call in flight; the gate opens once the new
  // address is saved, whatever the switch does after that.
  std::optional<Result<void>> switched;
  std::thread switcher([&] { switched = switch_to(b); });
  for (int i = 0; i < 6000 && effective_api_base_url(*env.settings).origin() != b.origin(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  release().open();
  caller.join();
  switcher.join();
  ASSERT_TRUE(switched && *switched);

  for (const auto& r : b.requests()) {
    EXPECT_EQ(r.body.find("refresh-A"), std::string::npos) << r.method << " " << r.path;
    EXPECT_EQ(r.header("authorization").value_or("").find("access-A"), std::string::npos) << r.method << " " << r.path;
  }
  // The token A issued while the switch was made is kept by nobody.
  ASSERT_TRUE(in_flight);
  EXPECT_FALSE(*in_flight);

  // A's stored sign-in is untouched, and the new server starts signed out.
  EXPECT_EQ(*env.secrets->secret_get(entry_of(a)), "refresh-A");
  EXPECT_EQ(*env.secrets->secret_get(entry_of(b)), std::nullopt);
  b.clear_requests();
  auto after = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
  EXPECT_EQ(after.error().code, "UNAUTHENTICATED");
  EXPECT_TRUE(b.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(HeldCall, ServerSwitch, ::testing::Values(HoldAt::StoreRead, HoldAt::RefreshExchange),
                         [](const auto& p) {
                           return std::string(p.param == HoldAt::StoreRead ? "InTheStoreRead" : "InTheRefreshExchange");
                         });

// Two accounts of one server: A's stored sign-in, and B's sign-in answered by
// "/v1/auth/login". "/v1/me" names whoever the bearer token belongs to.
class SessionChange : public ::testing::Test {
 protected:
  SessionChange() {
    server.on("POST", "/v1/auth/refresh", [this](const RecordedRequest&) {
      if (hold_refresh) {
        refresh_reached.open();
        refresh_release.wait();
      }
      return ScriptedAnswer{200, token_body("access-A2", "s-a", "refresh-A2")};
    });
    server.on("POST", "/v1/auth/login", ScriptedAnswer{200, token_body("access-B", "s-b", "refresh-B")});
    server.on("GET", "/v1/me", [](const RecordedRequest& r) {
      const std::string bearer = r.header("authorization").value_or("");
      if (bearer == "Bearer access-B") return ScriptedAnswer{200, R"({"id":"u-b"})"};
      if (bearer.rfind("Bearer access-A", 0) == 0) return ScriptedAnswer{200, R"({"id":"u-a"})"};
      return ScriptedAnswer{401, problem("UNAUTHENTICATED")};
    });
    env.store_refresh("refresh-A");
  }

  // auth_login's steps: the credentials to the server, then the session kept.
  Result<AuthStatus> sign_in_as_b() {
    const ApiServer at = env.client->current_server();
    Json body = {{"client", "desktop"}, {"email", "b@example.org"}, {"password", "pw-b"}};
    auto answer = env.client->call_route_at(at, "auth.login", {}, std::nullopt, body, false);
    if (!answer) return fail(std::move(answer).error());
    return complete_sign_in(*env.client, at, *answer);
  }

  HttpTestServer server;
  std::atomic<bool> hold_refresh{false};
  Gate refresh_reached;
  Gate refresh_release;
  std::shared_ptr<HeldRead> backend = std::make_shared<HeldRead>(platform::make_memory_secret_backend());
  ApiTestEnv env{server.origin(), {}, backend};
};

// A refresh of A's session still on its way when B signs in keeps nothing: the
// stored refresh token and every token handed out afterwards are B's, and the
// call that was waiting for the refresh does not answer as A.
TEST_F(SessionChange, ARefreshInFlightDoesNotReplaceANewerSignIn) {
  hold_refresh = true;
  std::optional<Result<Json>> in_flight;
  std::thread caller([&] { in_flight = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true); });
  if (!refresh_reached.wait()) {
    refresh_release.open();
    caller.join();
    FAIL() << "the refresh never reached the server";
  }
  auto signed_in = sign_in_as_b();
  refresh_release.open();
  caller.join();
  ASSERT_TRUE(signed_in) << signed_in.error().code;
  EXPECT_EQ(signed_in->user_id, "u-b");

  EXPECT_EQ(env.stored_refresh(), "refresh-B");
  auto token = env.client->get_access_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "access-B");
  auto me = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(me);
  EXPECT_EQ((*me)["id"], "u-b");
  ASSERT_TRUE(in_flight);
  EXPECT_TRUE(!*in_flight || (**in_flight)["id"] != "u-a") << "a call of the ended session answered as A";
}

// A sign-in whose keyring write waits (on the desktop's prompt, here a gate) holds
// up neither a call with a cached token nor the session; once the write is done
// the new session is the one in force.
TEST_F(SessionChange, AHeldKeyringWriteDoesNotStallCallsWithACachedToken) {
  env.client->store_access_token("access-A");
  backend->hold_write(env.client->refresh_entry_name());
  std::optional<Result<AuthStatus>> signed_in;
  std::thread signer([&] { signed_in = sign_in_as_b(); });
  if (!backend->write_reached.wait()) {
    backend->write_release.open();
    signer.join();
    FAIL() << "the sign-in never wrote its refresh token";
  }
  auto cached = std::async(std::launch::async, [&] {
    return env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
  });
  const bool answered = cached.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  backend->write_release.open();
  signer.join();
  ASSERT_TRUE(answered) << "a call with a cached token waited for the keyring write";
  auto me = cached.get();
  ASSERT_TRUE(me);
  EXPECT_EQ((*me)["id"], "u-a");

  ASSERT_TRUE(signed_in && *signed_in);
  EXPECT_EQ((*signed_in)->user_id, "u-b");
  EXPECT_EQ(env.stored_refresh(), "refresh-B");
  EXPECT_EQ(*env.client->get_access_token(), "access-B");
}

// A sign-out made while a sign-in's keyring write waits is the last word: nothing
// of the sign-in stays stored or cached, whichever finishes its part first.
TEST_F(SessionChange, ASignOutDuringAHeldSignInWriteLeavesNothing) {
  backend->hold_write(env.client->refresh_entry_name());
  std::optional<Result<AuthStatus>> signed_in;
  std::thread signer([&] { signed_in = sign_in_as_b(); });
  if (!backend->write_reached.wait()) {
    backend->write_release.open();
    signer.join();
    FAIL() << "the sign-in never wrote its refresh token";
  }
  std::optional<Result<void>> cleared;
  std::thread clearer([&] { cleared = env.client->clear_session(); });
  backend->write_release.open();
  signer.join();
  clearer.join();
  ASSERT_TRUE(cleared && *cleared);
  EXPECT_EQ(env.stored_refresh(), std::nullopt);
  EXPECT_EQ(env.client->get_access_token().error().code, "UNAUTHENTICATED");
}

// A session cached for one server is never offered to another, even within its
// lifetime and without a switch through the client (an address changed underneath).
TEST(ServerSwitchCache, CachedTokenBelongsToItsOrigin) {
  HttpTestServer a;
  HttpTestServer b;
  a.on("GET", "/v1/me", ScriptedAnswer{200, "{}"});
  b.on("GET", "/v1/me", ScriptedAnswer{200, "{}"});
  ApiTestEnv env(a.origin());
  env.client->store_access_token("access-A");
  ASSERT_TRUE(env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true));

  Settings s = settings_snapshot(*env.settings);
  s.api_base_url = b.origin();
  ASSERT_TRUE(save_settings(*env.settings, s));
  auto r = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
  EXPECT_EQ(r.error().code, "UNAUTHENTICATED") << "B has no stored sign-in";
  EXPECT_TRUE(b.requests().empty());
}

// Callers that waited for one refresh share its failure instead of each trying again.
TEST(SharedRefresh, AFailedRefreshIsSharedWithTheWaitingCallers) {
  HttpTestServer server;
  ApiTestEnv env(server.origin());
  env.store_refresh("refresh-0");
  constexpr int kCallers = 8;
  std::atomic<int> started{0};
  Gate all_started;
  server.on("POST", "/v1/auth/refresh", [&](const RecordedRequest&) {
    all_started.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the others reach the refresh
    return ScriptedAnswer{503, "busy"};
  });
  server.on("GET", "/v1/me", ScriptedAnswer{200, "{}"});
  std::vector<std::optional<Result<Json>>> results(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      if (++started == kCallers) all_started.open();
      results[i] = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(server.requests_to("POST", "/v1/auth/refresh").size(), 1u);
  EXPECT_TRUE(server.requests_to("GET", "/v1/me").empty());
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().code, "SERVICE_UNAVAILABLE");
  }
  EXPECT_EQ(env.stored_refresh(), "refresh-0");
}

}  // namespace
}  // namespace lomarin
