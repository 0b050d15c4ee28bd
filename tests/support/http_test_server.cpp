#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace lomarin::testing {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

bool RecordedRequest::has_header_ignoring_case(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return true;
    }
  }
  return false;
}

struct HttpTestServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, Handler> handlers;
  std::vector<RecordedRequest> log;
};

namespace {

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.version = req.version;
  const auto q = req.target.find('?');
  r.path = req.target.substr(0, q);
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) {
    // httplib adds these two itself; they never come from the wire.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    r.headers.emplace_back(k, v);
  }
  r.body = req.body;
  return r;
}

void run_command(const std::string& cmd) {
  const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  if (rc != 0) ADD_FAILURE() << "command failed: " << cmd;
}

}  // namespace

TestPki make_test_pki(const std::filesystem::path& dir) {
  const auto p = [&](const char* name) { return (dir / name).string(); };
  run_command("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Lomarin-Test-CA -keyout " + p("ca.key") +
              " -out " + p("ca.pem") + " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
  auto leaf = [&](const std::string& stem, const std::string& san) {
    std::ofstream(dir / (stem + ".ext")) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
    run_command("openssl req -newkey rsa:2048 -nodes -subj /CN=" + stem + " -keyout " + p((stem + ".key").c_str()) +
                " -out " + p((stem + ".csr").c_str()));
    run_command("openssl x509 -req -days 2 -in " + p((stem + ".csr").c_str()) + " -CA " + p("ca.pem") + " -CAkey " +
                p("ca.key") + " -CAcreateserial -extfile " + p((stem + ".ext").c_str()) + " -out " +
                p((stem + ".pem").c_str()));
    return TlsFiles{dir / (stem + ".pem"), dir / (stem + ".key")};
  };
  TestPki pki;
  pki.ca_cert = dir / "ca.pem";
  pki.loopback = leaf("loopback", "IP:127.0.0.1,DNS:localhost");
  pki.wrong_name = leaf("wrong", "DNS:wrong.example");
  return pki;
}

HttpTestServer::HttpTestServer() : HttpTestServer(TlsFiles{}) {}

HttpTestServer::HttpTestServer(const TlsFiles& tls) : impl_(std::make_unique<Impl>()) {
  tls_ = !tls.cert.empty();
  if (tls_) {
    impl_->server = std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  auto& server = *impl_->server;
  server.new_task_queue = [] { return new httplib::ThreadPool(96); };
  server.set_keep_alive_max_count(100000);
  // Routed handlers (not the pre-routing hook) so that the body has been read.
  auto handle = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r = record(req);
    Handler handler;
    {
      std::lock_guard lock(impl->mutex);
      impl->log.push_back(r);
      auto it = impl->handlers.find(r.method + " " + r.path);
      if (it != impl->handlers.end()) handler = it->second;
    }
    if (!handler) {
      res.status = 404;
      return;
    }
    ScriptedAnswer a = handler(r);
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    if (!a.body.empty()) res.set_content(a.body, a.content_type.c_str());
  };
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Patch(".*", handle);
  server.Delete(".*", handle);
  port_ = server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpTestServer::~HttpTestServer() {
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpTestServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpTestServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[method + " " + path] = std::move(handler);
}

void HttpTestServer::on(const std::string& method, const std::string& path, ScriptedAnswer answer) {
  on(method, path, [answer](const RecordedRequest&) { return answer; });
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RecordedRequest> HttpTestServer::requests_to(const std::string& method, const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

void HttpTestServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

SilentServer::SilentServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
    ADD_FAILURE() << "cannot open a silent loopback socket";
    return;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

SilentServer::~SilentServer() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace lomarin::testing
