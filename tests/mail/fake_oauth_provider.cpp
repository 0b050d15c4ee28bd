/*
 * Fakes an OAuth provider on an HttpTestServer. GET /auth issues a numbered code, stores its PKCE
 * challenge under the mutex and redirects to the caller's redirect_uri with the echoed state, or
 * with scripted pairs instead of a code. POST /token redeems a code once if its verifier matches,
 * or accepts any refresh_token grant, and answers with the configured tokens unless token_answer
 * overrides. setup() points both providers at this server, and authorizations() and token_forms()
 * decode what the server recorded. FetchingBrowser opens each URL on its own thread with curl,
 * following redirects to the listener, and keeps the last page body.
 */
#include "fake_oauth_provider.hpp"

#include <curl/curl.h>

#include "core/base64.hpp"
#include "core/strict_json.hpp"
#include "mail/browser_sign_in.hpp"

namespace lomarin::testing {

using namespace lomarin::mail;

// Joins the header and the claims, each base64url without padding, with a fixed third segment. The
// token is therefore not signed with any key, and only its payload is meaningful.
std::string make_id_token(const std::string& claims) {
  const std::string header = R"({"alg":"RS256","typ":"JWT"})";
  auto enc = [](const std::string& s) {
    return base64_url_unpadded(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  return enc(header) + "." + enc(claims) + ".c2lnbmF0dXJl";
}

// The last occurrence of key wins. nullopt means the key is absent, which is distinct from an
// empty value.
std::optional<std::string> form_value(const FormPairs& pairs, const std::string& key) {
  std::optional<std::string> out;
  for (const auto& [k, v] : pairs) {
    if (k == key) out = v;
  }
  return out;
}

FakeOAuthProvider::FakeOAuthProvider() {
  server_.on("GET", "/auth", [this](const RecordedRequest& req) {
    const FormPairs query = form_decode(req.query.value_or(""));
    ScriptedAnswer answer;
    answer.status = 302;
    answer.content_type = "text/plain";
    FormPairs back = {{"state", form_value(query, "state").value_or("")}};
    // With no scripted pairs, codes run code-1, code-2 and so on. Each code's challenge is stored,
    // or an empty string when the query had none.
    if (redirect_extra.empty()) {
      std::lock_guard lock(mutex_);
      const std::string code = "code-" + std::to_string(next_code_++);
      challenges_[code] = form_value(query, "code_challenge").value_or("");
      back.emplace_back("code", code);
    } else {
      // Scripted pairs such as an error follow the state, and no code is issued or stored.
      back.insert(back.end(), redirect_extra.begin(), redirect_extra.end());
    }
    // The Location header is redirect_uri plus "?" plus the encoded pairs; a missing redirect_uri
    // leaves just the query.
    answer.headers.emplace_back("Location", form_value(query, "redirect_uri").value_or("") + "?" +
                                                form_encode_pairs(back));
    return answer;
  });
  server_.on("POST", "/token", [this](const RecordedRequest& req) {
    // Checked before the form is parsed, so every token request, valid or not, gets the scripted
    // answer.
    if (token_answer) return *token_answer;
    const FormPairs form = form_decode(req.body);
    ScriptedAnswer bad{400, R"({"error":"invalid_grant"})"};
    if (form_value(form, "grant_type") == "authorization_code") {
      std::lock_guard lock(mutex_);
      const auto it = challenges_.find(form_value(form, "code").value_or(""));
      // One use per code, and only with the verifier that matches its challenge.
      if (it == challenges_.end() || pkce_challenge(form_value(form, "code_verifier").value_or("")) != it->second) {
        return bad;
      }
      // Erasing the code makes a second redemption of it fail with invalid_grant.
      challenges_.erase(it);
    } else if (form_value(form, "grant_type") != "refresh_token") {
      return bad;
    }
    Json reply = {{"access_token", access_token}, {"token_type", "Bearer"}, {"expires_in", 3599}};
    // The refresh token is included only when issue_refresh_token is set, and id_token only when
    // it has a value.
    if (issue_refresh_token) reply["refresh_token"] = refresh_token;
    if (id_token) reply["id_token"] = *id_token;
    return ScriptedAnswer{200, reply.dump()};
  });
}

// with_secret sets the same secret on both clients or leaves both without one. Both providers
// share these endpoints, so either sign-in flow reaches this server.
std::shared_ptr<const OAuthSetup> FakeOAuthProvider::setup(bool with_secret) const {
  auto s = std::make_shared<OAuthSetup>();
  const std::optional<std::string> secret =
      with_secret ? std::optional<std::string>("client-secret") : std::nullopt;
  s->google = OAuthClientConfig{"google-client", secret};
  s->microsoft = OAuthClientConfig{"microsoft-client", secret};
  s->google_endpoints = {server_.origin() + "/auth", server_.origin() + "/token"};
  s->microsoft_endpoints = s->google_endpoints;
  s->token_timeout = std::chrono::seconds(5);
  return s;
}

std::vector<FormPairs> FakeOAuthProvider::authorizations() const {
  std::vector<FormPairs> out;
  for (const auto& r : server_.requests_to("GET", "/auth")) out.push_back(form_decode(r.query.value_or("")));
  return out;
}

std::vector<FormPairs> FakeOAuthProvider::token_forms() const {
  std::vector<FormPairs> out;
  for (const auto& r : server_.requests_to("POST", "/token")) out.push_back(form_decode(r.body));
  return out;
}

namespace {
// curl's write callback appends each chunk to the string passed as WRITEDATA. Returning the full
// size tells curl that every byte was taken.
size_t keep(char* data, size_t size, size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
}
}  // namespace

FetchingBrowser::~FetchingBrowser() {
  // Blocks until every fetch ends, each bounded by its 20 second curl timeout.
  for (auto& t : threads_) t.join();
}

std::function<bool(const std::string&)> FetchingBrowser::opener() {
  // Records the URL, starts a fetch thread and always reports the open as successful. The lambda
  // captures this, so the browser must outlive every call.
  return [this](const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    threads_.emplace_back([this, url] {
      CURL* h = curl_easy_init();
      std::string page;
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      // Following redirects carries the fetch from /auth on to redirect_uri, so the body stored is
      // the listener's answer. NOSIGNAL keeps curl from using signals on these threads.
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keep);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &page);
      curl_easy_perform(h);
      curl_easy_cleanup(h);
      std::lock_guard inner(mutex_);
      // The last thread to finish sets the page; a failed fetch stores whatever body arrived,
      // possibly an empty one.
      last_page_ = page;
    });
    return true;
  };
}

std::vector<std::string> FetchingBrowser::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::string FetchingBrowser::last_page() const {
  std::lock_guard lock(mutex_);
  return last_page_;
}

}  // namespace lomarin::testing
