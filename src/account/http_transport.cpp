#include "account/http_transport.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "account/api_client.hpp"

namespace lomarin {
namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;  // always set: the explicit port or the scheme's default
  bool default_port = true;
  bool operator==(const Origin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

std::string take_url_part(CURLU* u, CURLUPart part, unsigned flags) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    Origin o;
    o.scheme = take_url_part(u, CURLUPART_SCHEME, 0);
    o.host = take_url_part(u, CURLUPART_HOST, 0);
    o.port = take_url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    o.default_port = take_url_part(u, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT).empty();
    if (!o.scheme.empty() && !o.host.empty() && !o.port.empty()) out = std::move(o);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Collects the answer body; refusing more than kMaxAnswerBytes ends the transfer.
size_t append_body(char* data, size_t size, size_t count, void* userdata) {
  auto* body = static_cast<WipedString*>(userdata);
  const size_t n = size * count;
  if (n > kMaxAnswerBytes - body->size()) return 0;
  body->append(data, n);
  return n;
}

// Frees a header list after overwriting its texts (one of them may carry a token).
struct HeaderList {
  curl_slist* list = nullptr;
  bool ok = true;
  void add(const char* line) {
    curl_slist* next = curl_slist_append(list, line);
    if (!next) {
      ok = false;
      return;
    }
    list = next;
  }
  void add(const std::string& line) { add(line.c_str()); }
  ~HeaderList() {
    for (curl_slist* it = list; it; it = it->next) OPENSSL_cleanse(it->data, std::strlen(it->data));
    curl_slist_free_all(list);
  }
};

bool connection_established(CURL* h, const Origin& origin) {
  curl_off_t pretransfer = 0, connect = 0, appconnect = 0;
  curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer > 0) return true;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect);
  curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &appconnect);
  return connect > 0 && (origin.scheme != "https" || appconnect > 0);
}

TransportFailure classify(CURL* h, CURLcode rc, const Origin& origin) {
  long os_error = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error);
  return classify_curl_failure(static_cast<int>(rc), os_error, connection_established(h, origin));
}

// "authorization: Bearer <token>", put together in one buffer of the exact size.
void add_bearer(HeaderList& headers, const WipedString& token) {
  constexpr std::string_view kPrefix = "authorization: Bearer ";
  WipedString line;
  line.reserve(kPrefix.size() + token.size());
  line.append(kPrefix).append(token);
  headers.add(line.c_str());
  cleanse_string(line);
}

std::once_flag g_curl_init_once;
bool g_curl_init_ok = false;

}  // namespace

TransportFailure classify_curl_failure(int curl_code, long os_error, bool connected) {
  TransportFailure f;
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      f.connect = true;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      f.timeout = true;
      f.connect = !connected;
      break;
    default:
      break;
  }
  // The system's own time-out under whatever libcurl made of it: a connect that the
  // kernel gave up on, a read or write on a connection that stopped answering.
  if (os_error == ETIMEDOUT) f.timeout = true;
  return f;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

namespace {

class CurlHttpTransport final : public HttpTransport {
 public:
  CurlHttpTransport(std::chrono::milliseconds timeout, std::optional<std::filesystem::path> ca_file);
  ~CurlHttpTransport() override;
  CurlHttpTransport(const CurlHttpTransport&) = delete;
  CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

  bool init();
  Result<HttpResponse, TransportFailure> perform(const HttpRequest& request) override;

 private:
  struct Shared;
  void* acquire();
  void release(void* handle);

  std::chrono::milliseconds timeout_;
  std::optional<std::filesystem::path> ca_file_;
  std::unique_ptr<Shared> shared_;
  std::mutex pool_mutex_;
  std::vector<void*> pool_;
};

struct CurlHttpTransport::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

bool CurlHttpTransport::init() {
  CURLSH* share = curl_share_init();
  if (!share) return false;
  shared_->share = share;
  // Name lookups and TLS sessions are shared; each pooled handle keeps its own
  // connections (libcurl does not share live connections between threads).
  return curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
         curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
         curl_share_setopt(share, CURLSHOPT_USERDATA, shared_.get()) == CURLSHE_OK &&
         curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
         curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
}

CurlHttpTransport::CurlHttpTransport(std::chrono::milliseconds timeout, std::optional<std::filesystem::path> ca_file)
    : timeout_(timeout), ca_file_(std::move(ca_file)), shared_(std::make_unique<Shared>()) {}

CurlHttpTransport::~CurlHttpTransport() {
  for (void* h : pool_) curl_easy_cleanup(static_cast<CURL*>(h));
  if (shared_->share) curl_share_cleanup(shared_->share);
}

void* CurlHttpTransport::acquire() {
  {
    std::lock_guard lock(pool_mutex_);
    if (!pool_.empty()) {
      void* h = pool_.back();
      pool_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void CurlHttpTransport::release(void* handle) {
  std::lock_guard lock(pool_mutex_);
  pool_.push_back(handle);
}

Result<HttpResponse, TransportFailure> CurlHttpTransport::perform(const HttpRequest& request) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout_;
  const auto first_origin = origin_of(request.url);
  if (!first_origin) return fail(TransportFailure{false, true});

  CURL* h = static_cast<CURL*>(acquire());
  if (!h) return fail(TransportFailure{false, true});
  struct Release {
    CurlHttpTransport* self;
    CURL* h;
    bool keep = true;
    ~Release() {
      if (keep) {
        self->release(h);
      } else {
        curl_easy_cleanup(h);  // closes the handle's connections with it
      }
    }
  } release_guard{this, h};

  std::string url = request.url;
  std::string method = request.method;
  const WipedString* body = request.json_body ? &*request.json_body : nullptr;
  // Once a redirect leaves the original origin the token is never sent again.
  bool send_token = request.bearer.has_value();

  for (int redirects = 0;; ++redirects) {
    const auto origin = origin_of(url);
    if (!origin || (origin->scheme != "http" && origin->scheme != "https")) {
      return fail(TransportFailure{false, true});
    }
    if (!(*origin == *first_origin)) send_token = false;

    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return fail(TransportFailure{true, true});

    curl_easy_reset(h);
    HeaderList headers;
    // libcurl writes its own "Host" capitalised; the empty "Host:" first suppresses
    // it so that our lower-case one goes out instead.
    headers.add("Host:");
    headers.add("host: " + origin->host + (origin->default_port ? "" : ":" + origin->port));
    headers.add("user-agent: " + std::string(kUserAgent));
    headers.add("accept: */*");
    if (send_token) add_bearer(headers, *request.bearer);
    if (body) {
      headers.add("content-type: application/json");
      headers.add("content-length: " + std::to_string(body->size()));
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
      headers.add("content-length: 0");
    }
    headers.add("Expect:");  // never wait for "100 Continue"
    if (!headers.ok) return fail(TransportFailure{false, true});

    WipedString received;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_file_) {
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_->c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    if (body) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    } else if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode rc = curl_easy_perform(h);
    // The options point at this hop's locals; drop them before they go away.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    if (rc != CURLE_OK) return fail(classify(h, rc, *origin));

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (is_followed_redirect(status)) {
      char* location = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (location && *location) {
        if (redirects == kMaxRedirects) return fail(TransportFailure{});
        const auto next = origin_of(location);
        if (!next) return fail(TransportFailure{});
        // Never from https down to plain http, for any request.
        if (origin->scheme == "https" && next->scheme != "https") return fail(TransportFailure{});
        const bool keeps_body = status == 307 || status == 308;
        // A body (passwords, the refresh token) goes only to the request's own
        // origin (and so never newly over plain http); elsewhere nothing is sent.
        if (keeps_body && body && !(*next == *first_origin)) return fail(TransportFailure{});
        url = location;
        if (!keeps_body) {
          if (method != "HEAD") method = "GET";
          body = nullptr;
        }
        continue;
      }
    }
    // A server may send a body with a 204 against the rules; arriving late, it would
    // be read as the start of the next answer on this connection. Never reuse it.
    if (status == 204) release_guard.keep = false;
    return HttpResponse{status, std::move(received)};
  }
}

}  // namespace

std::unique_ptr<HttpTransport> make_curl_transport(std::chrono::milliseconds timeout,
                                                   std::optional<std::filesystem::path> ca_file) {
  std::call_once(g_curl_init_once, [] { g_curl_init_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!g_curl_init_ok) return nullptr;
  auto t = std::make_unique<CurlHttpTransport>(timeout, std::move(ca_file));
  if (!t->init()) return nullptr;
  return t;
}

}  // namespace lomarin
