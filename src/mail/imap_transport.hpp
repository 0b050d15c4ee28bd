// The byte stream an IMAP session runs over. The program uses a TLS socket
// (tls_socket_transport.hpp); tests drive the protocol engine with recorded
// server answers through the same interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "core/result.hpp"

namespace lomarin::mail {

enum class TransportFailure {
  Io,       // a read or write failed or took longer than allowed
  Closed,   // the peer closed the connection
};

class ImapTransport {
 public:
  virtual ~ImapTransport() = default;
  // Reads at least one byte into `buffer` (at most `size`). Waits no later than
  // `deadline`.
  virtual Result<std::size_t, TransportFailure> read_some(char* buffer, std::size_t size,
                                                          std::chrono::steady_clock::time_point deadline) = 0;
  // Writes every byte, waiting no later than `deadline`.
  virtual Result<void, TransportFailure> write_all(std::string_view bytes,
                                                   std::chrono::steady_clock::time_point deadline) = 0;
};

}  // namespace lomarin::mail
