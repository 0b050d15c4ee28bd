// An HTTP (or HTTPS) server on the IPv4 loopback address for tests: it records
// every request exactly as it arrived and answers as the test scripts it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lomarin::testing {

struct RecordedRequest {
  std::string method;
  std::string version;  // "HTTP/1.1"
  std::string path;                  // without the query
  std::optional<std::string> query;  // the raw text after "?", when there was one
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The value of the first header whose name equals `name` exactly (case-sensitive).
  std::optional<std::string> header(const std::string& name) const;
  bool has_header_ignoring_case(const std::string& name) const;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

using Handler = std::function<ScriptedAnswer(const RecordedRequest&)>;

// Paths of a certificate and its key, for an HTTPS server.
struct TlsFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A throw-away certificate authority and two server certificates signed by it:
// one for 127.0.0.1 and localhost, one for another name only. Made with the
// openssl tool into `dir`.
struct TestPki {
  std::filesystem::path ca_cert;
  TlsFiles loopback;
  TlsFiles wrong_name;
};
TestPki make_test_pki(const std::filesystem::path& dir);

class HttpTestServer {
 public:
  HttpTestServer();  // plain http
  explicit HttpTestServer(const TlsFiles& tls);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string origin() const;

  // Answers METHOD PATH (path without query). Unscripted requests get 404 with an
  // empty body.
  void on(const std::string& method, const std::string& path, Handler handler);
  void on(const std::string& method, const std::string& path, ScriptedAnswer answer);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

// A TCP socket on the loopback address that accepts connections (through the
// kernel's backlog) and never answers. For time-out tests.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace lomarin::testing
