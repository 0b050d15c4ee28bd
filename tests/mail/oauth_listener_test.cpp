// The sign-in callback listener: what each request comes to, the exact answers,
// and the listener on real loopback sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "mail/oauth_listener.hpp"

namespace lomarin::mail {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kState = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";

// Builds a minimal GET request whose head ends with CRLF line endings and a blank line, which is
// what the listener waits for before it decides.
std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// One table row: the raw request bytes, the outcome expected from decide_callback, and the code it
// should write out, which is empty for every outcome but CodeReceived.
struct DecideCase {
  std::string name;
  std::string request;
  CallbackOutcome outcome;
  std::string code;
};

// The rows pin down the parsing rules. Parameter order does not matter. Percent escapes are
// decoded and '+' becomes a space. With repeated keys the last one wins, for state as well as
// code. A matching state is needed before anything else counts, even an error. An error key, even
// a bare one, outranks a code. Method and path must match exactly, with no decoding.
TEST(CallbackDecision, RequestsComeToTheirOutcomes) {
  const std::string s = std::string(kState);
  const std::vector<DecideCase> cases = {
      {"code", get("/callback?state=" + s + "&code=4/abc"), CallbackOutcome::CodeReceived, "4/abc"},
      {"code before state", get("/callback?code=xyz&state=" + s), CallbackOutcome::CodeReceived, "xyz"},
      {"escaped code", get("/callback?state=" + s + "&code=a%2Fb+c%3D"), CallbackOutcome::CodeReceived, "a/b c="},
      {"escaped state", get("/callback?state=" + s.substr(0, 31) + "%35&code=k"), CallbackOutcome::CodeReceived, "k"},
      {"second state counts", get("/callback?state=wrong&state=" + s + "&code=k"), CallbackOutcome::CodeReceived,
       "k"},
      {"second state wrong", get("/callback?state=" + s + "&state=wrong&code=k"), CallbackOutcome::BadState, ""},
      {"last code counts", get("/callback?code=a&state=" + s + "&code=b"), CallbackOutcome::CodeReceived, "b"},
      {"empty code", get("/callback?state=" + s + "&code="), CallbackOutcome::NoCode, ""},
      {"no code", get("/callback?state=" + s), CallbackOutcome::NoCode, ""},
      {"error beside code", get("/callback?state=" + s + "&code=k&error=access_denied"),
       CallbackOutcome::ProviderError, ""},
      {"empty error", get("/callback?state=" + s + "&error="), CallbackOutcome::ProviderError, ""},
      {"bare error key", get("/callback?state=" + s + "&error"), CallbackOutcome::ProviderError, ""},
      {"state in other case", get("/callback?state=" + std::string("a") + s.substr(1) + "&code=k"),
       CallbackOutcome::BadState, ""},
      {"no state", get("/callback?code=k"), CallbackOutcome::BadState, ""},
      {"no query", get("/callback"), CallbackOutcome::BadState, ""},
      {"error without state", get("/callback?error=x"), CallbackOutcome::BadState, ""},
      {"post", "POST /callback?state=" + s + "&code=k HTTP/1.1\r\n\r\n", CallbackOutcome::NotFound, ""},
      {"lower-case get", "get /callback?state=" + s + "&code=k HTTP/1.1\r\n\r\n", CallbackOutcome::NotFound, ""},
      {"trailing slash", get("/callback/?state=" + s + "&code=k"), CallbackOutcome::NotFound, ""},
      {"site icon", get("/favicon.ico"), CallbackOutcome::NotFound, ""},
      {"root", get("/?state=" + s + "&code=k"), CallbackOutcome::NotFound, ""},
      {"escaped path", get("/%63allback?state=" + s + "&code=k"), CallbackOutcome::NotFound, ""},
      {"no target", "GET\r\n\r\n", CallbackOutcome::NotFound, ""},
      {"empty request", "", CallbackOutcome::NotFound, ""},
      {"bare line feeds", "GET /callback?state=" + s + "&code=k HTTP/1.1\nHost: x\n\n", CallbackOutcome::CodeReceived,
       "k"},
      {"fragment ignored", get("/callback?state=" + s + "&code=k#frag"), CallbackOutcome::CodeReceived, "k"},
      {"invalid utf-8 in code", get("/callback?state=" + s + "&code=a%FFb"), CallbackOutcome::CodeReceived,
       "a\xEF\xBF\xBD" "b"},
  };
  // A fresh empty string per row, so the second check also proves that outcomes other than
  // CodeReceived leave the code untouched.
  for (const auto& c : cases) {
    std::string code;
    EXPECT_EQ(decide_callback(c.request, kState, code), c.outcome) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
}

// Everything after the first blank line, or an empty string when the head never ends.
std::string body_of(const std::string& response) {
  const auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// The success answer is compared byte for byte. Content-Length must equal the page's size in
// bytes, and the connection is marked to close after one response.
TEST(CallbackDecision, AnswersAreExact) {
  const std::string done = callback_response(CallbackOutcome::CodeReceived);
  const std::string page_head =
      "<!doctype html><meta charset=utf-8><title>Lomarin</title><body style=\"font-family:Segoe UI,sans-serif;"
      "background:#0a0b0d;color:#c3c8cf;display:grid;place-items:center;height:100vh;margin:0\"><p>";
  const std::string done_page = page_head + "Done. You can close this tab and return to Lomarin.</p></body>";
  EXPECT_EQ(done, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      std::to_string(done_page.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                      done_page);

  const std::string failed = callback_response(CallbackOutcome::BadState);
  // rfind with position 0 only looks for a match at the start, so a result of 0 means the response
  // begins with this status line.
  EXPECT_EQ(failed.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  const std::string failed_page = body_of(failed);
  EXPECT_NE(failed_page.find("Lomarin couldn\xE2\x80\x99t finish the sign-in. You can close this tab and try again "
                             "in Lomarin."),
            std::string::npos);
  // The apostrophe is three bytes and counts as three.
  EXPECT_NE(failed.find("Content-Length: " + std::to_string(failed_page.size()) + "\r\n"), std::string::npos);
  // All three failure outcomes produce the identical 400 response, so the browser is not told
  // which one happened.
  EXPECT_EQ(callback_response(CallbackOutcome::NoCode), failed);
  EXPECT_EQ(callback_response(CallbackOutcome::ProviderError), failed);

  const std::string missing = callback_response(CallbackOutcome::NotFound);
  EXPECT_EQ(missing.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  EXPECT_EQ(body_of(missing), page_head + "Not found.</p></body>");
}

// --- on real sockets ----------------------------------------------------------

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // A 10-second receive timeout lets read_all give up instead of hanging when the listener never
  // closes the connection.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Everything the listener writes until it closes the connection.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends one whole request, retrying partial sends, then collects the full reply. "connect failed"
// never starts with an HTTP status line, so the prefix checks in callers fail on it.
std::string exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

// Binds a listener with false as the first argument, while the IPv6 tests pass true. It starts the
// listener with kState and a sender from its own channel. The channel member is declared first, so
// it exists before the constructor asks it for a sender.
struct RunningListener {
  std::shared_ptr<OAuthResultChannel> channel = OAuthResultChannel::create();
  std::unique_ptr<OAuthListener> listener;

  explicit RunningListener(OAuthListenerLimits limits = {}) {
    auto bound = OAuthListener::bind_loopback(false, limits);
    EXPECT_TRUE(bound);
    listener = std::move(*bound);
    listener->start(std::string(kState), channel->sender());
  }
  std::uint16_t port() const { return listener->port(); }

  // Waits up to limit for one delivered result. out stays empty when nothing arrives, so a falsy
  // return means the listener delivered nothing.
  std::optional<OAuthCallbackResult> take(std::chrono::milliseconds limit = 200ms) {
    std::optional<OAuthCallbackResult> out;
    channel->receive_for(limit, out);
    return out;
  }
};

// Wrong-state and unknown-path requests are answered but do not end the wait. Only the valid
// callback is delivered, and only after the browser has its reply.
TEST(CallbackListener, DeliversTheCodeAfterAnsweringTheBrowser) {
  RunningListener run;
  EXPECT_NE(run.port(), 0);
  // A wrong state and a site-icon request change nothing; the run keeps waiting.
  EXPECT_EQ(exchange(run.port(), get("/callback?state=nope&code=k")).rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  EXPECT_EQ(exchange(run.port(), get("/favicon.ico")).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  EXPECT_FALSE(run.take(100ms));

  // "%2B" decodes to a literal '+', unlike a bare '+', which would become a space. So the
  // delivered code is "c+1".
  const std::string answer = exchange(run.port(), get("/callback?state=" + std::string(kState) + "&code=c%2B1"));
  EXPECT_EQ(answer, callback_response(CallbackOutcome::CodeReceived));
  auto result = run.take(2s);
  ASSERT_TRUE(result);
  // The outer check means something was received; the inner one means it holds a code rather than
  // an error.
  ASSERT_TRUE(*result);
  EXPECT_EQ(**result, "c+1");
}

// Unlike a bad state, a provider error or an empty code with a matching state ends the run. The
// listener delivers an error result: OAUTH_CANCELLED when the error key is present (even beside a
// code), OAUTH_FAILED for an empty code.
TEST(CallbackListener, ProviderRefusalAndMissingCodeAreDelivered) {
  {
    RunningListener run;
    exchange(run.port(), get("/callback?state=" + std::string(kState) + "&error=access_denied&code=k"));
    auto result = run.take(2s);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code, "OAUTH_CANCELLED");
  }
  {
    RunningListener run;
    const std::string answer = exchange(run.port(), get("/callback?state=" + std::string(kState) + "&code="));
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    auto result = run.take(2s);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().code, "OAUTH_FAILED");
  }
}

TEST(CallbackListener, SilentConnectionIsClosedWithoutAnswer) {
  // Short limits make the listener drop a client that sends nothing. The 5-second bound is under
  // the client's 10-second receive timeout, so the empty read has to come from the listener
  // closing the connection.
  RunningListener run(OAuthListenerLimits{300ms, 300ms, 50ms});
  const int fd = connect_to(run.port());
  ASSERT_GE(fd, 0);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(read_all(fd), "");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  ::close(fd);
  // A partial head that never ends is treated the same way.
  const int partial = connect_to(run.port());
  ASSERT_GE(partial, 0);
  const std::string start = "GET /callback?state=" + std::string(kState) + "&code=k HTTP/1.1\r\n";
  ::send(partial, start.data(), start.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_all(partial), "");
  ::close(partial);
  // Neither dropped connection produced a result, so the run is still waiting.
  EXPECT_FALSE(run.take(100ms));
}

// More than 40000 bytes with no blank line. The listener stops reading at its default cap and
// still decides from the request line it already has.
TEST(CallbackListener, HeadWithoutEndIsReadUpToTheCapAndServed) {
  RunningListener run;
  std::string request = "GET /callback?state=" + std::string(kState) + "&code=big HTTP/1.1\r\nX-Fill: ";
  request.append(40000, 'a');  // never ends its head; reading stops at the cap
  const int fd = connect_to(run.port());
  ASSERT_GE(fd, 0);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string answer = read_all(fd);
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  auto result = run.take(2s);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, "big");
}

// The request has no line ending at all. Shutting down the write side gives the listener
// end-of-stream, and it answers from what arrived.
TEST(CallbackListener, PeerThatClosesItsSideIsStillAnswered) {
  RunningListener run;
  const int fd = connect_to(run.port());
  ASSERT_GE(fd, 0);
  // No CRLF is sent, not even one after the request line.
  const std::string request = "GET /callback?state=" + std::string(kState) + "&code=k HTTP/1.0";  // no blank line
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_all(fd).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  ::close(fd);
  auto result = run.take(2s);
  ASSERT_TRUE(result && *result);
}

// After the first delivery, a second valid callback does not replace the result the channel holds.
TEST(CallbackListener, OnlyTheFirstResultIsKept) {
  RunningListener run;
  exchange(run.port(), get("/callback?state=" + std::string(kState) + "&code=first"));
  exchange(run.port(), get("/callback?state=" + std::string(kState) + "&code=second"));
  auto result = run.take(2s);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, "first");
}

// After stop and destruction, new connections to the port must be refused. The loop retries for up
// to about a second before judging.
TEST(CallbackListener, NothingListensAfterStop) {
  RunningListener run;
  const std::uint16_t port = run.port();
  run.listener->stop();
  run.listener.reset();
  bool refused = false;
  for (int i = 0; i < 50 && !refused; ++i) {
    const int fd = connect_to(port);
    if (fd < 0) {
      refused = true;
    } else {
      ::close(fd);
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_TRUE(refused);
  // Every sender is gone: the channel reports it closed rather than timing out.
  std::optional<OAuthCallbackResult> out;
  // Polls until the channel reports Closed, because all senders are gone. The final call checks
  // that it keeps saying Closed and does not report a timeout.
  for (int i = 0; i < 50; ++i) {
    if (run.channel->receive_for(50ms, out) == OAuthResultChannel::Outcome::Closed) break;
  }
  EXPECT_EQ(run.channel->receive_for(10ms, out), OAuthResultChannel::Outcome::Closed);
}

// A "localhost" redirect may arrive over ::1: the same port is served there too.
TEST(CallbackListener, LocalhostOverIpv6ReachesTheRun) {
  auto channel = OAuthResultChannel::create();
  // Passing true also serves ::1. The test skips where this host cannot connect over IPv6
  // loopback.
  auto bound = OAuthListener::bind_loopback(true);
  ASSERT_TRUE(bound);
  auto& listener = **bound;
  listener.start(std::string(kState), channel->sender());
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(listener.port());
  addr.sin6_addr = in6addr_loopback;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  const std::string request = get("/callback?state=" + std::string(kState) + "&code=v6");
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_all(fd).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  ::close(fd);
  std::optional<OAuthCallbackResult> out;
  ASSERT_EQ(channel->receive_for(2s, out), OAuthResultChannel::Outcome::Received);
  ASSERT_TRUE(out && *out);
  EXPECT_EQ(**out, "v6");
}

// Someone else holds the port on ::1 (the system chose it for 127.0.0.1 only): a
// browser that resolves "localhost" to ::1 would hand them the code. The listener
// moves to a port it holds on both.
TEST(CallbackListener, APortTakenOnIpv6MovesBothToAnotherPort) {
  // Occupies a system-chosen port on ::1 only. IPV6_V6ONLY keeps this socket from also claiming
  // the IPv4 side.
  const int other = ::socket(AF_INET6, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(other, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof addr;
  if (::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(other, 4) != 0) {
    ::close(other);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ::getsockname(other, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t taken = ntohs(addr.sin6_port);

  auto channel = OAuthResultChannel::create();
  // The occupied port is passed as the third argument. The listener must end up on some other port
  // that it holds on both families.
  auto bound = OAuthListener::bind_loopback(true, {}, taken);
  ::close(other);
  ASSERT_TRUE(bound);
  auto& listener = **bound;
  EXPECT_NE(listener.port(), taken);
  listener.start(std::string(kState), channel->sender());

  addr.sin6_port = htons(listener.port());
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  // Connecting over ::1 to the listener's new port must succeed and reach the listener.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = get("/callback?state=" + std::string(kState) + "&code=moved");
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_all(fd).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  ::close(fd);
  std::optional<OAuthCallbackResult> out;
  ASSERT_EQ(channel->receive_for(2s, out), OAuthResultChannel::Outcome::Received);
  ASSERT_TRUE(out && *out);
  EXPECT_EQ(**out, "moved");
  // And over IPv4 at the same port.
  EXPECT_EQ(exchange(listener.port(), get("/x")).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

// Both listeners expect the same state, so only the port decides where a callback lands. A code
// sent to b never appears on a's channel.
TEST(CallbackListener, TwoListenersHaveTheirOwnPorts) {
  RunningListener a, b;
  EXPECT_NE(a.port(), b.port());
  exchange(b.port(), get("/callback?state=" + std::string(kState) + "&code=for-b"));
  EXPECT_FALSE(a.take(100ms));
  auto result = b.take(2s);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, "for-b");
}

}  // namespace
}  // namespace lomarin::mail
