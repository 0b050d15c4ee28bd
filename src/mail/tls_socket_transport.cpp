/*
 * Opens a TLS connection to an IMAP server and wraps it as an ImapTransport. connect_tls resolves
 * the host and connects without blocking to the first address that answers in time. It then sets
 * socket time-outs, builds an OpenSSL client that checks the certificate against the host name or
 * IP address, and runs the handshake. The resulting TlsSocketTransport owns the socket, context
 * and session. Its reads and writes poll and retry whenever OpenSSL asks to wait, each wait
 * bounded by the per-operation time-out and the caller's deadline.
 */
#include "mail/tls_socket_transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "mail/mail_errors.hpp"

namespace lomarin::mail {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds to wait: the smaller of `limit` and what is left before `deadline`.
int wait_ms(std::chrono::milliseconds limit, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const auto ms = std::min(limit, left);
  // poll takes an int, so the wait is capped at 2^30 ms. With a 5000 ms limit and 1200 ms left,
  // the result is 1200; a passed deadline gives 0, which callers treat as expiry.
  return ms.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(ms.count(), 1LL << 30));
}

// True when `fd` becomes ready for `events` in time.
bool wait_for(int fd, short events, std::chrono::milliseconds limit, Clock::time_point deadline) {
  for (;;) {
    const int ms = wait_ms(limit, deadline);
    if (ms <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, ms);
    // A signal restarts the wait with the time left recomputed. An error or hang-up on the socket
    // counts as ready, and the following OpenSSL call reports it.
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// Writing to a connection the server has closed raises SIGPIPE, which would end
// the program. While a guard lives, this thread blocks the signal, and one that
// arose meanwhile is taken off the queue before the old mask comes back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE already pending before the guard is left for the restored mask, so only one raised
    // while the guard lives gets drained.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &block, &old_) == 0;
  }
  ~SigpipeGuard() {
    if (!blocked_) return;
    if (!was_pending_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_{};
  bool blocked_ = false;
  bool was_pending_ = false;
};

bool is_ip_literal(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

int connect_one(const addrinfo& ai, std::chrono::milliseconds timeout, Clock::time_point deadline) {
  // The socket stays non-blocking for its whole life, which is why the OpenSSL calls later can ask
  // to wait for reading or writing.
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return -1;
  int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
  if (rc != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  if (rc != 0) {
    if (!wait_for(fd, POLLOUT, timeout, deadline)) {
      ::close(fd);
      return -1;
    }
    // Writability only means the attempt ended; SO_ERROR tells whether it succeeded, and a refused
    // connection reports non-zero.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

class TlsSocketTransport : public ImapTransport {
 public:
  TlsSocketTransport(int fd, SSL_CTX* ctx, SSL* ssl, std::chrono::milliseconds io_timeout)
      : fd_(fd), ctx_(ctx), ssl_(ssl), io_timeout_(io_timeout) {}
  ~TlsSocketTransport() override {
    SigpipeGuard guard;
    // SSL_shutdown may write a close notice to a socket the server already closed, hence the
    // guard. The session is freed before its context, and the socket is closed last.
    if (ssl_) {
      (void)SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }

  Result<std::size_t, TransportFailure> read_some(char* buffer, std::size_t size,
                                                  Clock::time_point deadline) override {
    SigpipeGuard guard;
    for (;;) {
      std::size_t got = 0;
      const int rc = SSL_read_ex(ssl_, buffer, size, &got);
      if (rc == 1) return got;
      const int err = SSL_get_error(ssl_, rc);
      // The server ended the TLS session. With SSL_OP_IGNORE_UNEXPECTED_EOF set in connect_tls, a
      // bare TCP close also arrives here.
      if (err == SSL_ERROR_ZERO_RETURN) return fail(TransportFailure::Closed);
      if (err == SSL_ERROR_WANT_READ) {
        if (!wait_for(fd_, POLLIN, io_timeout_, deadline)) return fail(TransportFailure::Io);
      } else if (err == SSL_ERROR_WANT_WRITE) {
        if (!wait_for(fd_, POLLOUT, io_timeout_, deadline)) return fail(TransportFailure::Io);
      } else {
        return fail(TransportFailure::Io);
      }
    }
  }

  Result<void, TransportFailure> write_all(std::string_view bytes, Clock::time_point deadline) override {
    SigpipeGuard guard;
    while (!bytes.empty()) {
      std::size_t put = 0;
      const int rc = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put);
      if (rc == 1) {
        bytes.remove_prefix(put);
        continue;
      }
      const int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ) {
        if (!wait_for(fd_, POLLIN, io_timeout_, deadline)) return fail(TransportFailure::Io);
      } else if (err == SSL_ERROR_WANT_WRITE) {
        if (!wait_for(fd_, POLLOUT, io_timeout_, deadline)) return fail(TransportFailure::Io);
      } else if (err == SSL_ERROR_ZERO_RETURN) {
        return fail(TransportFailure::Closed);
      } else {
        return fail(TransportFailure::Io);
      }
    }
    return {};
  }

 private:
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_;
  std::chrono::milliseconds io_timeout_;
};

}  // namespace

Result<std::unique_ptr<ImapTransport>> connect_tls(const std::string& host, std::uint16_t port,
                                                   Clock::time_point deadline, const TlsSocketOptions& options) {
  // 1. Resolve (IPv4 and IPv6, in the resolver's order).
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    return fail(AppError::make(kMailServerUnreachable));
  }
  // 2. The first address that accepts the connection in time.
  int fd = -1;
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) fd = connect_one(*ai, options.connect_timeout, deadline);
  ::freeaddrinfo(found);
  if (fd < 0) return fail(AppError::make(kMailServerUnreachable));

  // 3. Receive and send time-outs. Our own waits bound each operation too; these
  // keep any blocking call of the TLS library within the same limit.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(options.io_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((options.io_timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    ::close(fd);
    return fail(AppError::make(kMailServerUnreachable));
  }

  // 4. The TLS client: TLS 1.2 or newer, the system trust store, the host checked.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;
  // Frees whichever TLS objects exist so far and closes the socket; every setup failure before the
  // handshake leaves through it as INTERNAL.
  auto internal = [&]() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    ::close(fd);
    return fail(AppError::make(codes::kInternal));
  };
  if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_default_verify_paths(ctx) != 1) {
    return internal();
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  ssl = SSL_new(ctx);
  if (!ssl || SSL_set_fd(ssl, fd) != 1) return internal();
  if (is_ip_literal(host)) {
    // For an address literal the certificate must name that IP address. For a name, SSL_set1_host
    // makes verification match the certificate against it.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) return internal();
  } else {
    // Server name indication goes with names only, never with addresses.
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) return internal();
  }

  // 5. The handshake.
  SigpipeGuard guard;
  for (;;) {
    const int rc = SSL_connect(ssl);
    if (rc == 1) break;
    const int err = SSL_get_error(ssl, rc);
    const bool ready = (err == SSL_ERROR_WANT_READ && wait_for(fd, POLLIN, options.io_timeout, deadline)) ||
                       (err == SSL_ERROR_WANT_WRITE && wait_for(fd, POLLOUT, options.io_timeout, deadline));
    // Any other error, including a certificate that fails verification, or a wait that runs out,
    // ends as MAIL_SERVER_UNREACHABLE. The objects are freed by hand here because internal() would
    // report INTERNAL.
    if (!ready) {
      SSL_free(ssl);
      SSL_CTX_free(ctx);
      ::close(fd);
      return fail(AppError::make(kMailServerUnreachable));
    }
  }
  return std::unique_ptr<ImapTransport>(new TlsSocketTransport(fd, ctx, ssl, options.io_timeout));
}

}  // namespace lomarin::mail
