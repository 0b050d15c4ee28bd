// The loopback web server of a mail provider's browser sign-in: it receives the
// browser's redirect on "/callback", answers with a plain page and hands the
// authorization code (or the provider's refusal) to the waiting sign-in run
// through a channel with room for one result. It serves nothing else and lives
// only while the run waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "mail/oauth_config.hpp"

namespace lomarin::mail {

// An authorization code, or the error the redirect carried.
using OAuthCallbackResult = Result<std::string>;

// A channel with room for one result between the listener's handlers and the
// sign-in run. Results that find it full are dropped: the run takes only the
// first one, so a later result could never be received anyway.
class OAuthResultChannel : public std::enable_shared_from_this<OAuthResultChannel> {
 public:
  class Sender {
   public:
    Sender(const Sender& other);
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    // Hands over one result; dropped when the channel is full or nobody receives.
    void send(OAuthCallbackResult result) const;

   private:
    friend class OAuthResultChannel;
    explicit Sender(std::shared_ptr<OAuthResultChannel> channel);
    std::shared_ptr<OAuthResultChannel> channel_;
  };

  static std::shared_ptr<OAuthResultChannel> create();
  Sender sender();

  enum class Outcome { Received, TimedOut, Closed };
  // Waits for the first result. Closed: every sender is gone and none came.
  Outcome receive_for(std::chrono::milliseconds limit, std::optional<OAuthCallbackResult>& out);
  // The run stops receiving; later sends are dropped.
  void close_receiver();

 private:
  OAuthResultChannel() = default;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<OAuthCallbackResult> slot_;
  int senders_ = 0;
  bool receiving_ = true;
};

// What one request to the listener comes to.
enum class CallbackOutcome { CodeReceived, ProviderError, NoCode, BadState, NotFound };

// Decides the outcome of one request head (bytes as read); `code` receives the
// authorization code for CodeReceived.
CallbackOutcome decide_callback(std::string_view request_head, std::string_view expected_state, std::string& code);

// The whole HTTP answer for an outcome: status line, headers and page.
std::string callback_response(CallbackOutcome outcome);

// Fixed limits of the listener; tests shorten the time limits.
struct OAuthListenerLimits {
  std::chrono::milliseconds head_read{std::chrono::seconds(5)};
  std::chrono::milliseconds answer_write{std::chrono::seconds(5)};
  std::chrono::milliseconds accept_retry{50};
};
inline constexpr std::size_t kCallbackHeadCap = 16384;
inline constexpr std::size_t kCallbackReadChunk = 2048;

// The listening socket of one sign-in run and the accept loop on it. The loop and
// its connection handlers run on an I/O thread of their own, so a run never
// depends on a free pool thread while the user is in the browser.
class OAuthListener {
 public:
  // Binds 127.0.0.1 on a port the system chooses. With `also_ipv6_loopback` the
  // same port is also taken on ::1, so that a browser that resolves "localhost" to
  // ::1 first still reaches the run; when that port is taken on ::1, both move to
  // another port, and only a machine without IPv6 loopback is served on IPv4 alone.
  // INTERNAL when the IPv4 socket cannot be bound or its port read, or no port is
  // found free on both. `first_port`, when not 0, is tried first (for tests).
  static Result<std::unique_ptr<OAuthListener>> bind_loopback(bool also_ipv6_loopback,
                                                               OAuthListenerLimits limits = {},
                                                               std::uint16_t first_port = 0);
  ~OAuthListener();
  OAuthListener(const OAuthListener&) = delete;
  OAuthListener& operator=(const OAuthListener&) = delete;

  std::uint16_t port() const { return port_; }

  // Starts accepting; every connection is served by a handler of its own.
  void start(std::string expected_state, OAuthResultChannel::Sender sender);
  // Closes the listening sockets. Handlers already running finish on their own
  // within their time limits; their results go nowhere once the run stops receiving.
  void stop();

  struct Core;

 private:
  OAuthListener(std::shared_ptr<Core> core, std::uint16_t port) : core_(std::move(core)), port_(port) {}
  std::shared_ptr<Core> core_;
  std::uint16_t port_ = 0;
  bool started_ = false;
};

}  // namespace lomarin::mail
