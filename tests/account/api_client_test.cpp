/*
 * Tests of the account API client that run real HTTP and TLS exchanges against loopback servers.
 * Each test scripts answers on HttpTestServer by method and path, drives env.client->call_route or
 * get_access_token, and then checks the requests the server recorded as well as the result or
 * AppError returned. Together they pin down the wire form of requests, the order of route checks,
 * token refresh and sign-out, redirect rules, answer size limits, timeouts and certificate checks.
 * ApiTestEnv binds one client to one origin and exposes the stored refresh token and a clock
 * offset, which several tests set before calling.
 */
#include "account/api_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account/api_test_env.hpp"
#include "account/http_transport.hpp"
#include "support/http_test_server.hpp"
#include "support/log_capture.hpp"

namespace lomarin {
namespace {

using testing::ApiTestEnv;
using testing::HttpTestServer;
using testing::problem;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::token_body;

// The names exactly as sent, in byte order (the server does not keep their order).
std::vector<std::string> header_names(const RecordedRequest& r) {
  std::vector<std::string> out;
  for (const auto& [k, v] : r.headers) out.push_back(k);
  // Sorting turns the recorded headers into a fixed list, so comparing it to an exact vector fails
  // on any extra or missing header and on any upper-case name.
  std::sort(out.begin(), out.end());
  return out;
}

// The server is declared before env on purpose: members are built in declaration order, so
// server.origin() already holds a bound port when env is constructed from it.
class ApiClientWire : public ::testing::Test {
 protected:
  HttpTestServer server;
  ApiTestEnv env{server.origin()};
};

TEST_F(ApiClientWire, AccessRouteCarriesTheBearerTokenAndOnlyLowerCaseHeaders) {
  server.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u1","email":"a@b.c"})"});
  env.client->store_access_token("tok-1");
  // The arguments are the route name, path parameters, query object, JSON body and the from_ui
  // flag (named as in the Case struct below); with no query and no body, the request must have
  // neither a query part nor a body.
  auto r = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"({"id":"u1","email":"a@b.c"})"));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.version, "HTTP/1.1");
  EXPECT_EQ(req.path, "/v1/me");
  // An absent query means the recorded target had no query part at all, which differs from an
  // empty one (see QueryTextAndItsAbsence).
  EXPECT_FALSE(req.query);
  // Exactly four headers, all lower case; a GET without a body carries neither content-type nor
  // content-length.
  EXPECT_EQ(header_names(req), (std::vector<std::string>{"accept", "authorization", "host", "user-agent"}));
  EXPECT_EQ(req.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(req.header("user-agent"), "Lomarin/0.1.0 (Linux)");
  EXPECT_EQ(req.header("accept"), "*/*");
  EXPECT_EQ(req.header("authorization"), "Bearer tok-1");
  EXPECT_EQ(req.body, "");
}

TEST_F(ApiClientWire, BodyIsCompactSortedJsonWithContentType) {
  server.on("PATCH", "/v1/graph/nodes/n-1_A", ScriptedAnswer{200, R"({"ok":true})"});
  env.client->store_access_token("t");
  Json body = Json::parse(R"({"z":[2,1],"a":{"d":1,"c":"é"}})");
  // The "id" parameter fills the placeholder of the update route, and hyphens, digits, underscores
  // and mixed case pass the id check unchanged.
  auto r = env.client->call_route("graph.nodes.update", {{"id", "n-1_A"}}, std::nullopt, body, true);
  ASSERT_TRUE(r) << r.error();
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "PATCH");
  // Keys are sorted at every depth while array order is kept ([2,1] stays as sent), no whitespace
  // is added, and the non-ASCII character stays as raw UTF-8 and is not escaped.
  EXPECT_EQ(req.body, R"({"a":{"c":"é","d":1},"z":[2,1]})");
  EXPECT_EQ(header_names(req), (std::vector<std::string>{"accept", "authorization", "content-length", "content-type",
                                                         "host", "user-agent"}));
  EXPECT_EQ(req.header("content-type"), "application/json");
  // content-length must count bytes and not characters: the two-byte UTF-8 character makes the
  // body one byte longer than its character count.
  EXPECT_EQ(req.header("content-length"), std::to_string(req.body.size()));
}

TEST_F(ApiClientWire, QueryTextAndItsAbsence) {
  server.on("GET", "/health", ScriptedAnswer{200, "{}"});
  // No access token was stored in this test, so health.live succeeding shows it is an open route
  // that needs no token and triggers no refresh.
  ASSERT_TRUE(env.client->call_route("health.live", {}, std::nullopt, std::nullopt, true));
  ASSERT_TRUE(env.client->call_route("health.live", {}, Json::object(), std::nullopt, true));
  ASSERT_TRUE(env.client->call_route("health.live", {},
                                     Json::parse(R"({"limit":20,"cursor":"a b","tags":["x"],"since":null})"),
                                     std::nullopt, true));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_FALSE(reqs[0].query);
  // An empty query object still produces a query part, and the server records it as empty text
  // instead of absent.
  EXPECT_EQ(reqs[1].query, "");
  // Worked example: null "since" and the array "tags" are left out, the remaining keys are sorted
  // (cursor before limit), and the space in "a b" becomes "+".
  EXPECT_EQ(reqs[2].query, "cursor=a+b&limit=20");
  for (const auto& r : reqs) {
    EXPECT_FALSE(r.header("authorization")) << "open routes carry no token";
    EXPECT_FALSE(r.has_header_ignoring_case("content-type"));
    EXPECT_FALSE(r.has_header_ignoring_case("accept-encoding"));
  }
}

TEST_F(ApiClientWire, PostWithoutBodySendsAnEmptyBodyAndNoContentType) {
  server.on("POST", "/v1/auth/logout", ScriptedAnswer{204, ""});
  env.client->store_access_token("t");
  // from_ui is false here, and auth.logout goes out; the cases below show that auth.* routes
  // called with from_ui true are refused.
  auto r = env.client->call_route("auth.logout", {}, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(r) << r.error();
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.body, "");
  // A POST with no body still states a length of "0" but names no content type.
  EXPECT_EQ(req.header("content-length"), "0");
  EXPECT_FALSE(req.has_header_ignoring_case("content-type"));
}

TEST_F(ApiClientWire, RouteChecksComeInOrderAndNothingIsSent) {
  struct Case {
    const char* route;
    RouteParams params;
    bool from_ui;
    AppError error;
  };
  // 65 is one past the longest accepted id; the 64-character id further down passes.
  const std::string long_id(65, 'a');
  // The cases follow the checks in order: an unknown route gives NOT_FOUND; a forbidden route
  // gives FORBIDDEN even when its parameters are also wrong, so that check comes first; then each
  // bad or missing id gives a validation error on params.id; then an extra parameter, or any
  // parameter on a route without placeholders, gives VALIDATION_FAILED.
  const std::vector<Case> cases = {
      {"users.mee", {}, true, AppError::make("NOT_FOUND")},
      {"auth.login", {{"bad", "?"}}, true, AppError::make("FORBIDDEN")},
      {"auth.refresh", {}, true, AppError::make("FORBIDDEN")},
      {"browser.state", {}, true, AppError::make("FORBIDDEN")},
      {"graph.nodes.update", {{"id", ""}}, true, AppError::validation("params.id", "invalid")},
      {"graph.nodes.update", {{"id", long_id}}, true, AppError::validation("params.id", "invalid")},
      {"graph.nodes.update", {{"id", "a.b"}}, true, AppError::validation("params.id", "invalid")},
      {"graph.nodes.update", {{"id", "\xc3\xa9"}}, true, AppError::validation("params.id", "invalid")},
      {"graph.nodes.update", {}, true, AppError::validation("params.id", "invalid")},
      {"lock.steps.update", {{"key", "k"}}, true, AppError::validation("params.id", "invalid")},
      {"lock.steps.update", {{"id", "1"}, {"key", "k"}, {"x", "y"}}, true, AppError::make("VALIDATION_FAILED")},
      {"users.me", {{"id", "1"}}, true, AppError::make("VALIDATION_FAILED")},
  };
  for (const auto& c : cases) {
    auto r = env.client->call_route(c.route, c.params, std::nullopt, std::nullopt, c.from_ui);
    // ASSERT stops the loop at the first route that unexpectedly succeeds, so a later case could
    // otherwise send a request and break the empty-requests check.
    ASSERT_FALSE(r) << c.route;
    EXPECT_EQ(r.error(), c.error) << c.route;
  }
  // None of the rejected calls reached the server, so every check runs before any connection or
  // token lookup.
  EXPECT_TRUE(server.requests().empty());

  // A 64-character id is accepted and goes on the path unchanged; both placeholders fill.
  server.on("PATCH", "/v1/graph/nodes/" + std::string(64, 'Z'), ScriptedAnswer{200, "{}"});
  server.on("PATCH", "/v1/lock/incidents/i-1/steps/k_2", ScriptedAnswer{200, "{}"});
  env.client->store_access_token("t");
  EXPECT_TRUE(env.client->call_route("graph.nodes.update", {{"id", std::string(64, 'Z')}}, std::nullopt, Json::object(), true));
  EXPECT_TRUE(env.client->call_route("lock.steps.update", {{"id", "i-1"}, {"key", "k_2"}}, std::nullopt, Json::object(), true));
}

// Sixteen threads start with no access token and one stored refresh token. The refresh handler
// holds its answer for 50 ms, so the other threads arrive while the first refresh is still
// running. Exactly one refresh request must result, and every caller must reuse its token.
TEST_F(ApiClientWire, ConcurrentCallersWithAStaleTokenShareOneRefresh) {
  env.store_refresh("refresh-0");
  server.on("POST", "/v1/auth/refresh", [](const RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the others pile up on the lock
    return ScriptedAnswer{200, token_body("fresh-1", "s-9")};
  });
  server.on("GET", "/v1/me", ScriptedAnswer{200, R"({"id":"u"})"});
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      if (env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 16);
  auto refreshes = server.requests_to("POST", "/v1/auth/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  // The refresh request sends the stored refresh token as compact JSON under refreshToken.
  EXPECT_EQ(refreshes[0].body, R"({"refreshToken":"refresh-0"})");
  // The refresh call itself carries no bearer token.
  EXPECT_FALSE(refreshes[0].header("authorization"));
  auto calls = server.requests_to("GET", "/v1/me");
  ASSERT_EQ(calls.size(), 16u);
  // Each of the sixteen route calls carries the token from the single refresh.
  for (const auto& c : calls) EXPECT_EQ(c.header("authorization"), "Bearer fresh-1");
  EXPECT_EQ(env.stored_refresh(), "refresh-0") << "an answer without refreshToken keeps the stored one";
}

// clock_offset moves the client's clock forward in seconds from the moment the token was stored:
// at 539 "t0" is still used; at 540 it counts as expired, so one refresh runs before the call.
TEST_F(ApiClientWire, TokenExpiresExactly540SecondsAfterItWasStored) {
  env.store_refresh("r");
  int n = 0;
  server.on("POST", "/v1/auth/refresh",
            [&n](const RecordedRequest&) { return ScriptedAnswer{200, token_body("t" + std::to_string(++n))}; });
  server.on("GET", "/v1/me", ScriptedAnswer{200, "{}"});
  env.client->store_access_token("t0");
  env.clock_offset = 539;
  ASSERT_TRUE(env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true));
  EXPECT_TRUE(server.requests_to("POST", "/v1/auth/refresh").empty());
  env.clock_offset = 540;
  ASSERT_TRUE(env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true));
  EXPECT_EQ(server.requests_to("POST", "/v1/auth/refresh").size(), 1u);
  auto calls = server.requests_to("GET", "/v1/me");
  EXPECT_EQ(calls.at(0).header("authorization"), "Bearer t0");
  EXPECT_EQ(calls.at(1).header("authorization"), "Bearer t1");
}

TEST_F(ApiClientWire, UnauthenticatedAnswerLeadsToOneRefreshAndOneResend) {
  env.store_refresh("r");
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body("new", "s", "r2")});
  int calls = 0;
  // The first GET is answered 401 and every later one 200, which shows exactly one resend after
  // the refresh.
  server.on("GET", "/v1/graph", [&calls](const RecordedRequest&) {
    return ++calls == 1 ? ScriptedAnswer{401, problem("UNAUTHENTICATED")} : ScriptedAnswer{200, R"({"nodes":[]})"};
  });
  env.client->store_access_token("old");
  auto r = env.client->call_route("graph.get", {}, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(r) << r.error();
  auto sent = server.requests_to("GET", "/v1/graph");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer old");
  EXPECT_EQ(sent[1].header("authorization"), "Bearer new");
  EXPECT_EQ(server.requests_to("POST", "/v1/auth/refresh").size(), 1u);
  EXPECT_EQ(env.stored_refresh(), "r2") << "a refresh answer with refreshToken replaces the stored one";
}

TEST_F(ApiClientWire, SecondUnauthenticatedIsReturnedWithoutAThirdRequest) {
  env.store_refresh("r");
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body("new")});
  // Every GET is answered 401: after one refresh and one resend, the second 401 reaches the
  // caller, and no third GET is made.
  server.on("GET", "/v1/graph", ScriptedAnswer{401, problem("UNAUTHENTICATED")});
  env.client->store_access_token("old");
  auto r = env.client->call_route("graph.get", {}, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "UNAUTHENTICATED");
  EXPECT_EQ(server.requests_to("GET", "/v1/graph").size(), 2u);
  EXPECT_EQ(server.requests_to("POST", "/v1/auth/refresh").size(), 1u);
}

TEST_F(ApiClientWire, OpenRouteAnsweredUnauthenticatedIsNotRetried) {
  env.store_refresh("r");
  // health.ready is an open route, so its 401 is handed back as is, with no refresh and no resend,
  // even though a refresh token is stored.
  server.on("GET", "/ready", ScriptedAnswer{401, problem("UNAUTHENTICATED")});
  auto r = env.client->call_route("health.ready", {}, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "UNAUTHENTICATED");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ApiClientWire, RejectedRefreshSignsThisPcOut) {
  env.store_refresh("r");
  // A 401 from the refresh endpoint clears the stored refresh token and fails the call before the
  // route request is ever sent.
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{401, problem("UNAUTHENTICATED")});
  auto r = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::make("UNAUTHENTICATED"));
  EXPECT_EQ(env.stored_refresh(), std::nullopt);
  EXPECT_TRUE(server.requests_to("GET", "/v1/me").empty());
  // Signed out now: the next call asks nobody.
  server.clear_requests();
  auto again = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
  // With no refresh token stored, the client fails locally and sends nothing.
  EXPECT_EQ(again.error(), AppError::make("UNAUTHENTICATED"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiClientWire, FailingRefreshKeepsTheStoredTokenForALaterTry) {
  env.store_refresh("r");
  // A 503 from the refresh endpoint is returned as SERVICE_UNAVAILABLE, and the stored refresh
  // token is kept.
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{503, "busy"});
  auto r = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
  EXPECT_EQ(r.error().code, "SERVICE_UNAVAILABLE");
  EXPECT_EQ(env.stored_refresh(), "r");
  // A later on() for the same method and path replaces the earlier answer; the loops in the
  // redirect tests rely on this too.
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, token_body("ok")});
  server.on("GET", "/v1/me", ScriptedAnswer{200, "{}"});
  EXPECT_TRUE(env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true));
}

TEST_F(ApiClientWire, RefreshAnswerWithoutSessionIdIsInternalAndNothingIsCached) {
  env.store_refresh("r");
  // The answer lacks sessionId, so parse_token_response rejects it (see the TokenResponse test
  // below) and it surfaces as INTERNAL.
  server.on("POST", "/v1/auth/refresh", ScriptedAnswer{200, R"({"accessToken":"a","refreshToken":"r2"})"});
  for (int i = 0; i < 2; ++i) {
    auto r = env.client->get_access_token();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "INTERNAL");
  }
  // Each of the two get_access_token calls made its own refresh request, so a rejected answer
  // leaves no access token behind.
  EXPECT_EQ(server.requests_to("POST", "/v1/auth/refresh").size(), 2u) << "nothing was cached";
  // The "r2" in the rejected answer is not stored either: the stored token changes only when the
  // whole answer parses.
  EXPECT_EQ(env.stored_refresh(), "r");
}

TEST_F(ApiClientWire, NoStoredRefreshTokenIsUnauthenticatedWithoutARequest) {
  // Nothing is stored at all, so the client fails with UNAUTHENTICATED and never contacts the
  // server.
  auto r = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
  EXPECT_EQ(r.error(), AppError::make("UNAUTHENTICATED"));
  EXPECT_TRUE(server.requests().empty());
  // clear_session succeeds even when there is nothing to clear; has_refresh_token returns a result
  // holding false.
  EXPECT_TRUE(env.client->clear_session());
  EXPECT_EQ(*env.client->has_refresh_token(), false);
}

TEST_F(ApiClientWire, AnswerOf204WithABodyIsNullAndTheConnectionStaysUsable) {
  // The scripted 204 carries a body; the client must return null for it and still read the next
  // answer on this client correctly.
  server.on("DELETE", "/v1/accounts/a1", ScriptedAnswer{204, R"({"surprise":true})"});
  server.on("GET", "/health", ScriptedAnswer{200, R"({"status":"ok"})"});
  env.client->store_access_token("t");
  auto r = env.client->call_route("accounts.remove", {{"id", "a1"}}, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  auto h = env.client->call_route("health.live", {}, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(*h, Json::parse(R"({"status":"ok"})"));
}

// A server that answers DELETE with a 204 and, a moment later, a body on the same
// connection (against the rules), and GET with a small JSON answer. It serves its
// connections one after the other.
class LateBodyServer {
 public:
  // Binds to a loopback port of zero so the kernel chooses a free port, then reads that port back
  // with getsockname; len is both the input size and the output size. If any step fails, the test
  // is marked failed, no thread starts and port_ stays 0.
  LateBodyServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot open a loopback socket";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down and closing the listening socket makes the blocked accept in serve() fail so the
  // thread returns; joining before that would wait forever.
  ~LateBodyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // A single send call; MSG_NOSIGNAL turns a write to a closed peer into an error return instead
  // of a SIGPIPE that would end the test process.
  static void send_all(int c, const std::string& text) { ::send(c, text.data(), text.size(), MSG_NOSIGNAL); }
  // Handles one connection until the peer closes it, then accepts the next one. Within a
  // connection it buffers bytes until a blank line ends a request head, answers, and keeps any
  // bytes after that head for the next request. Request bodies are not read, since the requests in
  // this test carry none.
  void serve() {
    while (true) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string pending;
      char buf[4096];
      while (true) {
        const auto end = pending.find("\r\n\r\n");
        if (end == std::string::npos) {
          const ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          pending.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        // The method is judged only by the buffered text starting with "DELETE ", checked before
        // the head is erased.
        const bool is_delete = pending.rfind("DELETE ", 0) == 0;
        pending.erase(0, end + 4);
        if (is_delete) {
          send_all(c, "HTTP/1.1 204 No Content\r\n\r\n");
          // The 204 has no length, and the stray body follows 200 ms later, after the client has
          // likely taken the answer as complete.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          send_all(c, R"({"surprise":true})");
        } else {
          // content-length 15 is the exact byte count of {"status":"ok"}: 1 for each brace, 8 for
          // "status", 1 for the colon and 4 for "ok".
          send_all(c, "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 15\r\n\r\n"
                      R"({"status":"ok"})");
        }
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(ApiClientConnections, BodySentWithA204DoesNotSpoilTheNextAnswer) {
  LateBodyServer server;
  ApiTestEnv env{server.origin()};
  env.client->store_access_token("t");
  auto r = env.client->call_route("accounts.remove", {{"id", "a1"}}, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  // The second call must return the health JSON and not the stray bytes that came after the 204.
  auto h = env.client->call_route("health.live", {}, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(*h, Json::parse(R"({"status":"ok"})"));
}

TEST_F(ApiClientWire, ProblemBodiesBecomeTheServersErrors) {
  // A problem body maps to its code, retryable flag and retryAfterSeconds; the 503 and 404 answers
  // are HTML, so they map by status alone.
  server.on("POST", "/v1/scans", ScriptedAnswer{429, R"({"type":"t","code":"RATE_LIMITED","retryable":true,"retryAfterSeconds":30,"status":429})"});
  server.on("GET", "/v1/scans/latest", ScriptedAnswer{503, "<html>maintenance</html>", "text/html"});
  server.on("GET", "/v1/actions", ScriptedAnswer{404, "<html>no</html>", "text/html"});
  env.client->store_access_token("t");
  auto a = env.client->call_route("scans.start", {}, std::nullopt, Json::object(), true);
  // The fourth AppError field is left empty in every expectation here.
  EXPECT_EQ(a.error(), (AppError{"RATE_LIMITED", true, 30, {}}));
  auto b = env.client->call_route("scans.latest", {}, std::nullopt, std::nullopt, true);
  // A non-JSON 503 becomes a retryable SERVICE_UNAVAILABLE with no retry delay, while a non-JSON
  // 404 becomes INTERNAL.
  EXPECT_EQ(b.error(), (AppError{"SERVICE_UNAVAILABLE", true, std::nullopt, {}}));
  auto c = env.client->call_route("actions.list", {}, std::nullopt, std::nullopt, true);
  EXPECT_EQ(c.error(), AppError::make("INTERNAL"));
}

TEST_F(ApiClientWire, TokenThatCannotBeAHeaderValueIsNeverSent) {
  // CR and LF cannot appear in a header value, so the request is refused before anything is
  // written; it is reported as a retryable NETWORK_UNAVAILABLE and logged once as a transport
  // error.
  env.client->store_access_token("abc\r\nx-injected: 1");
  testing::LogCapture logs;
  auto r = env.client->call_route("users.me", {}, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "NETWORK_UNAVAILABLE");
  EXPECT_TRUE(r.error().retryable);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(logs.events_named("http.transport_error").size(), 1u);
}

TEST(ApiClientTransport, ServerThatNeverAnswersTimesOut) {
  testing::SilentServer silent;
  ApiClientOptions options;
  // A 300 ms limit keeps the test short; the fields of the log event tell this timeout apart from
  // a failed connect.
  options.timeout = std::chrono::milliseconds(300);
  ApiTestEnv env(silent.origin(), options);
  testing::LogCapture logs;
  auto r = env.client->call_route("health.live", {}, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (AppError{"NETWORK_UNAVAILABLE", true, std::nullopt, {}}));
  auto events = logs.events_named("http.transport_error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["timeout"], true);
  EXPECT_EQ(events[0]["fields"]["connect"], false);
}

TEST(ApiClientTransport, RefusedConnectionIsAConnectFailure) {
  int port = 0;
  { testing::SilentServer probe; port = probe.port(); }  // now closed
  // The probe's port is closed again, so connecting to it fails, and the log event marks a connect
  // failure and not a timeout.
  ApiTestEnv env("http://127.0.0.1:" + std::to_string(port));
  testing::LogCapture logs;
  auto r = env.client->call_route("health.live", {}, std::nullopt, std::nullopt, true);
  EXPECT_EQ(r.error().code, "NETWORK_UNAVAILABLE");
  auto events = logs.events_named("http.transport_error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["fields"]["timeout"], false);
  EXPECT_EQ(events[0]["fields"]["connect"], true);
}

// The client is bound to home's origin; other serves as a second origin. SetUp stores an access
// token before each test, so route calls go out at once with a bearer token and no refresh.
class ApiClientRedirects : public ::testing::Test {
 protected:
  void SetUp() override { env.client->store_access_token("secret-token"); }
  HttpTestServer home;
  HttpTestServer other;
  ApiTestEnv env{home.origin()};
};

TEST_F(ApiClientRedirects, TokenFollowsOnlyWithinTheSameOrigin) {
  struct Case {
    std::string target;
    bool token_expected;
  };
  testing::TempDir certs;
  auto pki = testing::make_test_pki(certs.path());
  HttpTestServer secure(pki.loopback);
  // tls_env talks to the plain home server but trusts the test authority, so that the redirect to
  // the https server in the last case can complete. The options are the timeout and the CA
  // certificate.
  ApiTestEnv tls_env(home.origin(), ApiClientOptions{std::chrono::seconds(20), pki.ca_cert});
  tls_env.client->store_access_token("secret-token");

  const std::string other_port = "http://127.0.0.1:" + std::to_string(other.port());
  // Same port as home but host name "localhost": this case shows the origin compare goes by the
  // name, not by which server answers.
  const std::string other_host = "http://localhost:" + std::to_string(home.port());
  const std::vector<Case> cases = {
      {"/v1/final", true},                                       // same origin, relative
      {home.origin() + "/v1/final", true},                       // same origin, absolute
      {other_port + "/v1/final", false},                         // another port
      {other_host + "/v1/final", false},                         // another host name
      {secure.origin() + "/v1/final", false},                    // another scheme (and port)
  };
  // Every server answers /v1/final, so whichever one the redirect reaches records it, and the loop
  // below finds exactly one request.
  for (HttpTestServer* s : {&home, &other, &secure}) {
    s->on("GET", "/v1/final", ScriptedAnswer{200, R"({"done":true})"});
  }
  for (const auto& c : cases) {
    home.clear_requests();
    other.clear_requests();
    secure.clear_requests();
    // Each case replaces the redirect answer for /v1/graph before the call.
    home.on("GET", "/v1/graph", ScriptedAnswer{302, "", "text/plain", {{"Location", c.target}}});
    auto r = tls_env.client->call_route("graph.get", {}, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(r) << c.target << ": " << r.error();
    EXPECT_EQ(*r, Json::parse(R"({"done":true})"));
    std::vector<RecordedRequest> finals;
    for (HttpTestServer* s : {&home, &other, &secure}) {
      for (auto& q : s->requests_to("GET", "/v1/final")) finals.push_back(q);
    }
    ASSERT_EQ(finals.size(), 1u) << c.target;
    EXPECT_EQ(finals[0].header("authorization").has_value(), c.token_expected) << c.target;
    // The user-agent is sent on every hop, including cross-origin ones.
    EXPECT_EQ(finals[0].header("user-agent"), "Lomarin/0.1.0 (Linux)");
  }
}

TEST_F(ApiClientRedirects, TokenDoesNotComeBackAfterLeavingTheOrigin) {
  // The chain goes home, then other, then back to home: once the token is dropped on leaving the
  // origin, it stays dropped on the return.
  other.on("GET", "/bounce", ScriptedAnswer{307, "", "text/plain", {{"Location", home.origin() + "/v1/final"}}});
  home.on("GET", "/v1/graph", ScriptedAnswer{302, "", "text/plain", {{"Location", other.origin() + "/bounce"}}});
  home.on("GET", "/v1/final", ScriptedAnswer{200, "{}"});
  ASSERT_TRUE(env.client->call_route("graph.get", {}, std::nullopt, std::nullopt, true));
  EXPECT_FALSE(home.requests_to("GET", "/v1/final").at(0).header("authorization"));
}

TEST_F(ApiClientRedirects, SeeOtherTurnsPostIntoGetWhileTemporaryRedirectKeepsIt) {
  // A 303 turns the POST into a GET with no body and no content-type, while a 307 keeps the method
  // and the exact body.
  home.on("POST", "/v1/scans", ScriptedAnswer{303, "", "text/plain", {{"Location", "/v1/scans/latest"}}});
  home.on("GET", "/v1/scans/latest", ScriptedAnswer{200, R"({"id":"s"})"});
  home.on("POST", "/v1/actions", ScriptedAnswer{307, "", "text/plain", {{"Location", "/v1/actions2"}}});
  home.on("POST", "/v1/actions2", ScriptedAnswer{201, R"({"id":"a"})"});
  ASSERT_TRUE(env.client->call_route("scans.start", {}, std::nullopt, Json::parse(R"({"k":1})"), true));
  auto get = home.requests_to("GET", "/v1/scans/latest").at(0);
  EXPECT_EQ(get.body, "");
  EXPECT_FALSE(get.has_header_ignoring_case("content-type"));
  ASSERT_TRUE(env.client->call_route("actions.start", {}, std::nullopt, Json::parse(R"({"k":2})"), true));
  EXPECT_EQ(home.requests_to("POST", "/v1/actions2").at(0).body, R"({"k":2})");
}

TEST_F(ApiClientRedirects, ABodyIsNeverResentToAnotherOriginOrDownToHttp) {
  testing::TempDir certs;
  auto pki = testing::make_test_pki(certs.path());
  HttpTestServer secure(pki.loopback);
  ApiTestEnv tls_env(secure.origin(), ApiClientOptions{std::chrono::seconds(20), pki.ca_cert});
  tls_env.client->store_access_token("secret-token");
  other.on("POST", "/v1/actions2", ScriptedAnswer{201, R"({"id":"stolen"})"});
  other.on("GET", "/v1/final", ScriptedAnswer{200, R"({"id":"plain"})"});

  struct Case {
    const char* name;
    ApiTestEnv* env;
    HttpTestServer* server;
    long status;
    std::string target;
    const char* route;
    bool with_body;
  };
  const std::string elsewhere = other.origin();
  // Cases one and two refuse to resend a body to another origin after 307 or 308. Cases three and
  // four refuse any move from https to plain http, even a 302 of a GET with no body. Each one
  // fails with NETWORK_UNAVAILABLE before other receives anything.
  const Case cases[] = {
      {"307 to another origin", &env, &home, 307, elsewhere + "/v1/actions2", "actions.start", true},
      {"308 to another origin", &env, &home, 308, elsewhere + "/v1/actions2", "actions.start", true},
      {"307 from https to http", &tls_env, &secure, 307, elsewhere + "/v1/actions2", "actions.start", true},
      {"302 from https to http, no body", &tls_env, &secure, 302, elsewhere + "/v1/final", "graph.get", false},
  };
  for (const auto& c : cases) {
    other.clear_requests();
    // Body cases redirect a POST to /v1/actions; the case without a body redirects a GET to
    // /v1/graph.
    const char* path = c.with_body ? "/v1/actions" : "/v1/graph";
    c.server->on(c.with_body ? "POST" : "GET", path,
                 ScriptedAnswer{static_cast<int>(c.status), "", "text/plain", {{"Location", c.target}}});
    auto r = c.env->client->call_route(c.route, {}, std::nullopt,
                                       c.with_body ? std::optional(Json::parse(R"({"password":"hunter2"})")) : std::nullopt,
                                       true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, "NETWORK_UNAVAILABLE") << c.name;
    EXPECT_TRUE(other.requests().empty()) << c.name << ": the redirect was followed";
  }
}

TEST_F(ApiClientRedirects, AnswerBodiesAreBounded) {
  // The prefix {"a":" is 6 bytes and the suffix "} is 2 bytes, so with kMaxAnswerBytes - 8 filler
  // bytes the answer is exactly the limit.
  const std::string fits = R"({"a":")" + std::string(kMaxAnswerBytes - 8, 'x') + R"("})";
  ASSERT_EQ(fits.size(), kMaxAnswerBytes);
  home.on("GET", "/v1/graph", ScriptedAnswer{200, fits});
  ASSERT_TRUE(env.client->call_route("graph.get", {}, std::nullopt, std::nullopt, true));
  // One extra space puts the answer one byte over the limit; that fails as NETWORK_UNAVAILABLE
  // even though the JSON is still valid.
  home.on("GET", "/v1/graph", ScriptedAnswer{200, fits + " "});
  auto over = env.client->call_route("graph.get", {}, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "NETWORK_UNAVAILABLE");
}

TEST_F(ApiClientRedirects, AtMostTenRedirectsAreFollowed) {
  // Sets up /hopN to redirect to /hopN+1 for N from 0 to 10; the first call then overrides /hop10
  // to answer 200.
  for (int i = 0; i < 11; ++i) {
    home.on("GET", "/hop" + std::to_string(i),
            ScriptedAnswer{302, "", "text/plain", {{"Location", "/hop" + std::to_string(i + 1)}}});
  }
  // Worked count: /v1/graph to /hop1 is the first redirect and /hop9 to /hop10 the tenth, so ten
  // redirects end in a 200.
  home.on("GET", "/v1/graph", ScriptedAnswer{302, "", "text/plain", {{"Location", "/hop1"}}});
  home.on("GET", "/hop10", ScriptedAnswer{200, R"({"hops":10})"});
  auto ten = env.client->call_route("graph.get", {}, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(*ten, Json::parse(R"({"hops":10})"));

  // Starting at /hop0 adds one hop, and /hop10 now redirects again: /hop9 to /hop10 becomes the
  // eleventh redirect, so the client gives up and /hop11 is never requested.
  home.on("GET", "/v1/graph", ScriptedAnswer{302, "", "text/plain", {{"Location", "/hop0"}}});
  home.on("GET", "/hop10", ScriptedAnswer{302, "", "text/plain", {{"Location", "/hop11"}}});
  home.on("GET", "/hop11", ScriptedAnswer{200, "{}"});
  auto eleven = env.client->call_route("graph.get", {}, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().code, "NETWORK_UNAVAILABLE");
  EXPECT_TRUE(home.requests_to("GET", "/hop11").empty());
}

TEST(ApiClientTls, VerifiesTheServerAgainstTheTrustedAuthority) {
  testing::TempDir certs;
  auto pki = testing::make_test_pki(certs.path());
  HttpTestServer good(pki.loopback);
  // The wrong_name certificate is signed by the same test authority but names a different host, so
  // only the name check can reject it.
  HttpTestServer wrong(pki.wrong_name);
  good.on("GET", "/health", ScriptedAnswer{200, R"({"tls":true})"});
  wrong.on("GET", "/health", ScriptedAnswer{200, "{}"});

  ApiTestEnv trusted(good.origin(), ApiClientOptions{std::chrono::seconds(20), pki.ca_cert});
  auto ok = trusted.client->call_route("health.live", {}, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, Json::parse(R"({"tls":true})"));

  ApiTestEnv misnamed(wrong.origin(), ApiClientOptions{std::chrono::seconds(20), pki.ca_cert});
  testing::LogCapture logs;
  auto refused = misnamed.client->call_route("health.live", {}, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "NETWORK_UNAVAILABLE");
  // A failed handshake is logged as a connect failure, and the misnamed server never sees a
  // request.
  EXPECT_EQ(logs.events_named("http.transport_error").at(0)["fields"]["connect"], true);
  EXPECT_TRUE(wrong.requests().empty());

  // The system's authorities do not know the test authority.
  ApiTestEnv system_store(good.origin());
  EXPECT_EQ(system_store.client->call_route("health.live", {}, std::nullopt, std::nullopt, true).error().code,
            "NETWORK_UNAVAILABLE");
}

TEST(TokenResponse, ParsesObjectsAndArrays) {
  // Object form: accessToken and sessionId are required strings; refreshToken may be missing or
  // null; unknown keys such as "extra" are ignored.
  auto a = parse_token_response(Json::parse(R"({"sessionId":"s","accessToken":"a","extra":1})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->access_token, "a");
  EXPECT_EQ(a->refresh_token, std::nullopt);
  // Array form holds access token, refresh token and session id in that order, so the second
  // element becomes refresh_token.
  auto b = parse_token_response(Json::parse(R"(["a","r","s"])"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->refresh_token, "r");
  EXPECT_TRUE(parse_token_response(Json::parse(R"({"accessToken":"a","refreshToken":null,"sessionId":"s"})")));
  // Rejected: no sessionId, a numeric accessToken, a numeric refreshToken, arrays of two or four
  // elements, and a bare string.
  for (const char* bad : {R"({"accessToken":"a"})", R"({"accessToken":1,"sessionId":"s"})",
                          R"({"accessToken":"a","refreshToken":5,"sessionId":"s"})", R"(["a","s"])",
                          R"(["a",null,"s",1])", R"("a")"}) {
    EXPECT_FALSE(parse_token_response(Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace lomarin
