// The IMAP connection of the program: a TCP connection (a timed non-blocking
// connect over every address of the host) wrapped in TLS 1.2 or newer, the
// server's certificate checked against the system trust store and its name
// against the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "mail/imap_transport.hpp"

namespace lomarin::mail {

struct TlsSocketOptions {
  std::chrono::milliseconds connect_timeout{15000};  // per address
  std::chrono::milliseconds io_timeout{30000};       // per read or write
};

// MAIL_SERVER_UNREACHABLE when nothing connects or the handshake fails;
// INTERNAL when TLS cannot be set up.
Result<std::unique_ptr<ImapTransport>> connect_tls(const std::string& host, std::uint16_t port,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const TlsSocketOptions& options = {});

}  // namespace lomarin::mail
