// The HTTP client under the vendor-API client: libcurl, HTTP/1.1, header names in
// lower case, a total time-out per request (redirects included), at most ten
// redirects followed by hand so that the bearer token never leaves the origin it
// was meant for, a request body (passwords, the refresh token) is never re-sent
// to another origin or over plain http, and https never steps down to http. TLS
// verified against the system's authorities; answer bodies bounded. Easy handles are
// pooled so that connections are reused across requests and threads; a connection
// that carried a 204 answer is closed instead.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/wiping_allocator.hpp"

namespace lomarin {

struct HttpRequest {
  std::string method;  // a valid method token, sent as it is
  std::string url;     // absolute http or https address
  // Sent as "authorization: Bearer <token>" to the request's own origin only.
  std::optional<std::string> bearer;
  // Sent with "content-type: application/json".
  std::optional<std::string> json_body;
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

class HttpTransport {
 public:
  // Fails (returns null) only when libcurl cannot be initialised.
  static std::unique_ptr<HttpTransport> create(std::chrono::milliseconds timeout,
                                               std::optional<std::filesystem::path> ca_file);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  Result<HttpResponse, TransportFailure> perform(const HttpRequest& request);

 private:
  HttpTransport(std::chrono::milliseconds timeout, std::optional<std::filesystem::path> ca_file);
  struct Shared;
  void* acquire();
  void release(void* handle);

  std::chrono::milliseconds timeout_;
  std::optional<std::filesystem::path> ca_file_;
  std::unique_ptr<Shared> shared_;
  std::mutex pool_mutex_;
  std::vector<void*> pool_;
};

// Whether `value` may be sent as a header value: no control character but tab.
bool is_valid_header_value(std::string_view value);

}  // namespace lomarin
