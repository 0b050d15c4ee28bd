#include "mail/oauth_listener.hpp"

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <curl/curl.h>

#include "core/secret_text.hpp"
#include "core/form_urlencoded.hpp"
#include "core/utf8_text.hpp"

namespace lomarin::mail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// --- result channel ---------------------------------------------------------

std::shared_ptr<OAuthResultChannel> OAuthResultChannel::create() {
  // Created through a shared_ptr, which sender() needs for shared_from_this.
  return std::shared_ptr<OAuthResultChannel>(new OAuthResultChannel());
}

OAuthResultChannel::Sender OAuthResultChannel::sender() { return Sender(shared_from_this()); }

// Every Sender, copies included, raises the count under the lock; receive_for treats a count of
// zero as a closed channel.
OAuthResultChannel::Sender::Sender(std::shared_ptr<OAuthResultChannel> channel) : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->mutex_);
  ++channel_->senders_;
}

OAuthResultChannel::Sender::Sender(const Sender& other) : Sender(other.channel_) {}

// Notifying after the count drops wakes a waiting receive_for, so it can return Closed when the
// last Sender goes.
OAuthResultChannel::Sender::~Sender() {
  {
    std::lock_guard lock(channel_->mutex_);
    --channel_->senders_;
  }
  channel_->cv_.notify_all();
}

void OAuthResultChannel::Sender::send(OAuthCallbackResult result) const {
  {
    std::lock_guard lock(channel_->mutex_);
    // Only the first result is kept, and nothing is kept after close_receiver; later sends are
    // silently dropped.
    if (!channel_->receiving_ || channel_->slot_) return;
    channel_->slot_.emplace(std::move(result));
  }
  channel_->cv_.notify_all();
}

OAuthResultChannel::Outcome OAuthResultChannel::receive_for(std::chrono::milliseconds limit,
                                                            std::optional<OAuthCallbackResult>& out) {
  std::unique_lock lock(mutex_);
  // wait_for returns true only when the predicate held, so true with an empty slot means every
  // Sender is gone, and false means the limit passed.
  const bool woke = cv_.wait_for(lock, limit, [&] { return slot_.has_value() || senders_ == 0; });
  // A stored result wins even if the senders have also reached zero.
  if (slot_) {
    out.emplace(std::move(*slot_));
    slot_.reset();
    return Outcome::Received;
  }
  return woke ? Outcome::Closed : Outcome::TimedOut;
}

// A result sent between a timeout and this call is discarded here, and send refuses any later one.
void OAuthResultChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiving_ = false;
  slot_.reset();
}

// --- deciding and answering ---------------------------------------------------

namespace {

constexpr std::string_view kDonePage = "Done. You can close this tab and return to Lomarin.";
constexpr std::string_view kFailedPage =
    "Lomarin couldn\u2019t finish the sign-in. You can close this tab and try again in Lomarin.";
constexpr std::string_view kNotFoundPage = "Not found.";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of blanks count as one separator, so "GET  /callback HTTP/1.1" gives three words.
std::vector<std::string_view> split_whitespace(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

struct UrlParts {
  std::string path;
  std::optional<std::string> query;
};

// Any parse failure or missing path gives nothing, and a missing query leaves query empty; the
// curl handle is cleaned up on every path.
std::optional<UrlParts> parse_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    UrlParts parts;
    char* path = nullptr;
    if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path) {
      parts.path = path;
      curl_free(path);
      char* query = nullptr;
      if (curl_url_get(u, CURLUPART_QUERY, &query, 0) == CURLUE_OK && query) {
        parts.query = std::string(query);
        curl_free(query);
      }
      out = std::move(parts);
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

CallbackOutcome decide_callback(std::string_view request_head, std::string_view expected_state, std::string& code) {
  const std::string text = utf8_lossy(request_head);
  std::string_view line = text;
  // Only the request line is used and the headers are ignored; a head with no newline is taken
  // whole.
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  const auto words = split_whitespace(line);
  // A method and a target are enough; the HTTP version word is optional.
  if (words.size() < 2 || words[0] != "GET") return CallbackOutcome::NotFound;

  // The target is prefixed with a loopback origin so curl can parse an origin-form target such as
  // /callback?state=s&code=c.
  const auto url = parse_url("http://127.0.0.1" + std::string(words[1]));
  if (!url || url->path != "/callback") return CallbackOutcome::NotFound;

  std::optional<std::string> state, error, given_code;
  if (url->query) {
    // A repeated key keeps its last value.
    for (auto& [key, value] : form_decode(*url->query)) {
      if (key == "state") {
        state = std::move(value);
      } else if (key == "error") {
        error = std::move(value);
      } else if (key == "code") {
        given_code = std::move(value);
      }
    }
  }
  // State is checked first, so a wrong or missing state gives BadState even when the request also
  // carries an error or a code.
  if (!state || *state != expected_state) return CallbackOutcome::BadState;
  if (error) return CallbackOutcome::ProviderError;
  // Example: with expected state s, ?state=s&code=c gives CodeReceived and code c, while
  // ?state=s&code= gives NoCode.
  if (given_code && !given_code->empty()) {
    code = std::move(*given_code);
    return CallbackOutcome::CodeReceived;
  }
  return CallbackOutcome::NoCode;
}

std::string callback_response(CallbackOutcome outcome) {
  std::string_view status, text;
  // The three failure outcomes share one status and page, so the page does not say which check
  // failed.
  switch (outcome) {
    case CallbackOutcome::CodeReceived:
      status = "200 OK";
      text = kDonePage;
      break;
    case CallbackOutcome::ProviderError:
    case CallbackOutcome::NoCode:
    case CallbackOutcome::BadState:
      status = "400 Bad Request";
      text = kFailedPage;
      break;
    case CallbackOutcome::NotFound:
      status = "404 Not Found";
      text = kNotFoundPage;
      break;
  }
  std::string page =
      "<!doctype html><meta charset=utf-8><title>Lomarin</title><body style=\""
      "font-family:Segoe UI,sans-serif;background:#0a0b0d;color:#c3c8cf;display:grid;place-items:center;"
      "height:100vh;margin:0\"><p>";
  page.append(text).append("</p></body>");
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\n");
  out.append("Content-Type: text/html; charset=utf-8\r\n");
  // Content-Length counts the bytes of page, and the failure text holds a multi-byte apostrophe.
  out.append("Content-Length: ").append(std::to_string(page.size())).append("\r\n");
  out.append("Cache-Control: no-store\r\n");
  // Each connection answers a single request and is then closed.
  out.append("Connection: close\r\n\r\n");
  out.append(page);
  return out;
}

// --- connections ----------------------------------------------------------------

namespace {

// Serves one connection: reads the request head within the time limit, answers,
// then hands over the result.
class CallbackConnection : public std::enable_shared_from_this<CallbackConnection> {
 public:
  // Each connection owns a copy of the Sender, which keeps the channel open until the connection
  // is destroyed.
  CallbackConnection(tcp::socket socket, std::string expected_state, OAuthResultChannel::Sender sender,
                     OAuthListenerLimits limits)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        expected_state_(std::move(expected_state)),
        sender_(std::move(sender)),
        limits_(limits) {}
  // The request held the authorization code.
  ~CallbackConnection() { cleanse_string(head_); }
  CallbackConnection(const CallbackConnection&) = delete;
  CallbackConnection& operator=(const CallbackConnection&) = delete;

  // The timer bounds reading the head; when it fires it closes the socket, and the pending read
  // then finishes with an error that timed_out_ makes the handler ignore.
  void start() {
    timer_.expires_after(limits_.head_read);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      self->timed_out_ = true;
      boost::system::error_code ignored;
      self->socket_.close(ignored);
    });
    read_more();
  }

 private:
  void read_more() {
    // Reading stops at kCallbackHeadCap bytes or at the blank line that ends the head, whichever
    // comes first; a head cut off at the cap is still decided.
    if (head_.size() >= kCallbackHeadCap || (head_.size() >= 4 && head_.find("\r\n\r\n") != std::string::npos)) {
      answer();
      return;
    }
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                              std::size_t n) {
      if (self->timed_out_) return;  // the limit passed: closed without an answer
      // A peer that closes early still gets an answer based on whatever head arrived.
      if (ec == asio::error::eof) {
        self->answer();
      } else if (ec) {
        self->timer_.cancel();
        boost::system::error_code ignored;
        self->socket_.close(ignored);
      } else {
        self->head_.append(self->chunk_.data(), n);
        self->read_more();
      }
    });
  }

  void answer() {
    timer_.cancel();
    std::string code;
    const CallbackOutcome outcome = decide_callback(head_, expected_state_, code);
    // BadState and NotFound send nothing, so a stray or mismatched request does not end the wait;
    // a provider error counts as cancelled.
    switch (outcome) {
      case CallbackOutcome::CodeReceived:
        result_.emplace(std::move(code));
        break;
      case CallbackOutcome::ProviderError:
        result_.emplace(fail(AppError::make(kOAuthCancelled)));
        break;
      case CallbackOutcome::NoCode:
        result_.emplace(fail(AppError::make(kOAuthFailed)));
        break;
      case CallbackOutcome::BadState:
      case CallbackOutcome::NotFound:
        break;
    }
    response_ = callback_response(outcome);
    // A second limit bounds writing the answer; closing the socket makes the pending write fail.
    timer_.expires_after(limits_.answer_write);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      boost::system::error_code ignored;
      self->socket_.close(ignored);
    });
    asio::async_write(socket_, asio::buffer(response_),
                      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                        // Shutting down the send side marks the end of the response before finish
                        // closes the socket.
                        if (!ec) {
                          boost::system::error_code ignored;
                          self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                        }
                        self->timer_.cancel();
                        // finish runs even when the write failed or timed out, so a received code
                        // is still delivered.
                        self->finish();
                      });
  }

  void finish() {
    if (result_) sender_.send(std::move(*result_));
    result_.reset();
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::string expected_state_;
  OAuthResultChannel::Sender sender_;
  OAuthListenerLimits limits_;
  std::string head_;
  std::array<char, kCallbackReadChunk> chunk_{};
  bool timed_out_ = false;
  std::string response_;
  std::optional<OAuthCallbackResult> result_;
};

}  // namespace

// --- the listener -----------------------------------------------------------------

struct OAuthListener::Core : std::enable_shared_from_this<OAuthListener::Core> {
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  // Holds one retry timer per acceptor, at the same index; bind_loopback creates them after the
  // acceptors.
  std::vector<std::unique_ptr<asio::steady_timer>> retry_timers;
  std::string expected_state;
  std::optional<OAuthResultChannel::Sender> sender;
  OAuthListenerLimits limits;
  // Atomic because stop sets it from the caller's thread while handlers read it on the io thread.
  std::atomic<bool> stopped{false};

  // Each completed accept re-arms the same acceptor right after starting its connection, so
  // accepting continues until stopped.
  void accept_on(std::size_t index) {
    acceptors[index]->async_accept([self = shared_from_this(), index](const boost::system::error_code& ec,
                                                                      tcp::socket socket) {
      // After stop, a connection accepted late is dropped, and the aborted accepts caused by
      // closing end the loop.
      if (self->stopped || ec == asio::error::operation_aborted) return;
      if (ec) {
        // A failed accept (too many open files, an aborted connection): try again shortly.
        auto& timer = *self->retry_timers[index];
        timer.expires_after(self->limits.accept_retry);
        timer.async_wait([self, index](const boost::system::error_code& wait_ec) {
          if (!wait_ec && !self->stopped) self->accept_on(index);
        });
        return;
      }
      // Each connection gets its own Sender copy, so the channel stays open while any connection
      // is still working, even after close_all.
      std::make_shared<CallbackConnection>(std::move(socket), self->expected_state, *self->sender, self->limits)
          ->start();
      self->accept_on(index);
    });
  }

  // Closing the acceptors aborts their pending accepts. Resetting the core's Sender leaves only
  // the connections' copies, and once those finish receive_for can report Closed. With no work
  // left io.run returns and the thread ends.
  void close_all() {
    stopped = true;
    boost::system::error_code ignored;
    for (auto& a : acceptors) a->close(ignored);
    for (auto& t : retry_timers) t->cancel();
    sender.reset();
  }
};

namespace {

// Attempts at finding a port free on both loopback addresses.
constexpr int kPortAttempts = 16;

// Whether a failure to take ::1 means that this machine has no IPv6 loopback, as
// opposed to that port being unavailable there.
bool no_ipv6_loopback(const boost::system::error_code& ec) {
  // These codes mean the address family or the address itself is missing; a port already in use
  // gives a different code.
  return ec == boost::system::errc::address_family_not_supported ||
         ec == boost::system::errc::address_not_available || ec == boost::system::errc::protocol_not_supported;
}

std::unique_ptr<tcp::acceptor> listen_on(asio::io_context& io, const tcp::endpoint& endpoint,
                                         boost::system::error_code& ec) {
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  acceptor->open(endpoint.protocol(), ec);
  // v6_only keeps the ::1 socket from also covering IPv4, so both sockets can use the same port
  // number.
  if (!ec && endpoint.address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  // The acceptor is returned even on failure; callers must check ec.
  return acceptor;
}

}  // namespace

Result<std::unique_ptr<OAuthListener>> OAuthListener::bind_loopback(bool also_ipv6_loopback,
                                                                     OAuthListenerLimits limits,
                                                                     std::uint16_t first_port) {
  auto core = std::make_shared<Core>();
  core->limits = limits;
  std::uint16_t port = 0;
  // Ports given up on stay bound until the end, so that the system does not hand
  // out the same one again.
  std::vector<std::unique_ptr<tcp::acceptor>> given_up;
  for (int attempt = 0; attempt < kPortAttempts && port == 0; ++attempt) {
    // Acceptors from the previous attempt move to given_up before a new pair is tried.
    for (auto& a : core->acceptors) given_up.push_back(std::move(a));
    core->acceptors.clear();
    boost::system::error_code ec;
    // Only the first attempt asks for first_port; later ones pass 0 so the system picks any free
    // port.
    const std::uint16_t wanted = attempt == 0 ? first_port : 0;
    auto v4 = listen_on(core->io, tcp::endpoint(asio::ip::address_v4::loopback(), wanted), ec);
    // A taken first_port moves on to a system-chosen port, and a failure even then is an internal
    // error.
    if (ec && wanted != 0) continue;
    if (ec) return fail(AppError::make(codes::kInternal));
    const auto local = v4->local_endpoint(ec);
    if (ec || local.port() == 0) return fail(AppError::make(codes::kInternal));
    core->acceptors.push_back(std::move(v4));
    if (!also_ipv6_loopback) {
      port = local.port();
      break;
    }
    boost::system::error_code v6_ec;
    auto v6 = listen_on(core->io, tcp::endpoint(asio::ip::address_v6::loopback(), local.port()), v6_ec);
    if (!v6_ec) {
      core->acceptors.push_back(std::move(v6));
      port = local.port();
    } else if (no_ipv6_loopback(v6_ec)) {
      // No IPv6 loopback here: "localhost" can only mean 127.0.0.1.
      port = local.port();
    }
    // Otherwise the port is taken on ::1 by someone else, who would get the browser's
    // redirect there: both sockets move to another port.
  }
  // No attempt gave a port usable on every wanted address.
  if (port == 0) return fail(AppError::make(codes::kInternal));
  for (std::size_t i = 0; i < core->acceptors.size(); ++i) {
    core->retry_timers.push_back(std::make_unique<asio::steady_timer>(core->io));
  }
  return std::unique_ptr<OAuthListener>(new OAuthListener(std::move(core), port));
}

void OAuthListener::start(std::string expected_state, OAuthResultChannel::Sender sender) {
  // Only the first call has effect, and none after stop; the state and Sender are stored before
  // any accept starts, since the handlers read them.
  if (started_ || core_->stopped) return;
  started_ = true;
  core_->expected_state = std::move(expected_state);
  core_->sender.emplace(std::move(sender));
  for (std::size_t i = 0; i < core_->acceptors.size(); ++i) core_->accept_on(i);
  // The thread keeps the core alive until its last handler is done; the run never
  // waits for it.
  std::thread([core = core_] { core->io.run(); }).detach();
}

void OAuthListener::stop() {
  if (!core_ || core_->stopped) return;
  if (!started_) {
    core_->close_all();
    return;
  }
  // Once started, the acceptors and timers are used on the io thread, so closing is posted there.
  // stopped is set at once so queued handlers stop accepting and later calls return early.
  asio::post(core_->io, [core = core_] { core->close_all(); });
  core_->stopped = true;
}

// Stopping here means a listener dropped without stop still closes its acceptors, directly or once
// the io thread runs close_all.
OAuthListener::~OAuthListener() { stop(); }

}  // namespace lomarin::mail
