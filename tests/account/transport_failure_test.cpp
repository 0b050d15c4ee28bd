// What a failed exchange tells transport_error: a time-out is any time-out in the
// chain, libcurl's own or the system's under it.
#include <cerrno>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "account/http_transport.hpp"

namespace lomarin {
namespace {

TEST(TransportFailure, TimeOutAnywhereInTheChainAndWhetherTheConnectionWasUp) {
  struct Case {
    const char* what;
    CURLcode code;
    long os_error;
    bool connected;
    bool timeout;
    bool connect;
  };
  const Case cases[] = {
      {"libcurl's time-out while connecting", CURLE_OPERATION_TIMEDOUT, 0, false, true, true},
      {"libcurl's time-out while waiting for the answer", CURLE_OPERATION_TIMEDOUT, 0, true, true, false},
      {"the kernel gave up on the connect", CURLE_COULDNT_CONNECT, ETIMEDOUT, false, true, true},
      {"the TLS handshake's read timed out", CURLE_SSL_CONNECT_ERROR, ETIMEDOUT, false, true, true},
      {"a read on a live connection timed out", CURLE_RECV_ERROR, ETIMEDOUT, true, true, false},
      {"a write on a live connection timed out", CURLE_SEND_ERROR, ETIMEDOUT, true, true, false},
      {"a refused connection", CURLE_COULDNT_CONNECT, ECONNREFUSED, false, false, true},
      {"a reset connection", CURLE_RECV_ERROR, ECONNRESET, true, false, false},
      {"an unknown host", CURLE_COULDNT_RESOLVE_HOST, 0, false, false, true},
  };
  for (const auto& c : cases) {
    const TransportFailure f = classify_curl_failure(c.code, c.os_error, c.connected);
    EXPECT_EQ(f.timeout, c.timeout) << c.what;
    EXPECT_EQ(f.connect, c.connect) << c.what;
  }
}

}  // namespace
}  // namespace lomarin
