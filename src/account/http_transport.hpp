// The HTTP client under the vendor-API client: libcurl, HTTP/1.1, header names in
// lower case, a total time-out per request (redirects included), at most ten
// redirects followed by hand so that the bearer token never leaves the origin it
// was meant for, a request body (passwords, the refresh token) is never re-sent
// to another origin or over plain http, and https never steps down to http. TLS
// verified against the system's authorities; answer bodies bounded. Easy handles are
// pooled so that connections are reused across requests and threads; a connection
// that carried a 204 answer is closed instead.
//
// The API client sees only the HttpTransport interface; tests give it a stand-in.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/app_error.hpp"
#include "core/secret_text.hpp"
#include "core/wiping_allocator.hpp"

namespace lomarin {

struct HttpRequest {
  std::string method;  // a valid method token, sent as it is
  std::string url;     // absolute http or https address
  // Sent as "authorization: Bearer <token>" to the request's own origin only.
  std::optional<WipedString> bearer;
  // Sent with "content-type: application/json". May carry a password or a token.
  std::optional<WipedString> json_body;

  HttpRequest() = default;
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;
  // The short strings live inside the object, where the allocator never sees them.
  ~HttpRequest() {
    if (bearer) cleanse_string(*bearer);
    if (json_body) cleanse_string(*json_body);
  }
};

struct HttpResponse {
  long status = 0;
  // May carry tokens: every buffer it had is wiped when released.
  WipedString body;
};

inline constexpr int kMaxRedirects = 10;
// The longest answer body read; a longer one is a transport failure. Far above
// any answer of the vendor API, far below what would strain memory.
inline constexpr std::size_t kMaxAnswerBytes = 8u * 1024 * 1024;

// One exchange, redirects included; safe to call from many threads at once.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual Result<HttpResponse, TransportFailure> perform(const HttpRequest& request) = 0;
};

// The libcurl transport. Fails (returns null) only when libcurl cannot be initialised.
std::unique_ptr<HttpTransport> make_curl_transport(std::chrono::milliseconds timeout,
                                                   std::optional<std::filesystem::path> ca_file);

// What a failed libcurl exchange tells the caller: `os_error` is the system's error
// number behind it (0 when none), `connected` whether the connection was up.
TransportFailure classify_curl_failure(int curl_code, long os_error, bool connected);

// Whether `value` may be sent as a header value: no control character but tab.
bool is_valid_header_value(std::string_view value);

}  // namespace lomarin
