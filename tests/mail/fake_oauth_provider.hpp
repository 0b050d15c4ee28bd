// A mail provider of the tests' own on loopback: an authorization page that
// sends the browser back to the redirect address, and a token endpoint that
// checks the PKCE pair and answers as the test scripts it. A "browser" that
// fetches the authorization address stands in for the desktop's URL handler.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/form_urlencoded.hpp"
#include "mail/oauth_config.hpp"
#include "support/http_test_server.hpp"

namespace lomarin::testing {

using lomarin::FormPairs;
using mail::OAuthSetup;

// An unsigned ID token whose payload is `claims` (JSON text).
std::string make_id_token(const std::string& claims);

class FakeOAuthProvider {
 public:
  FakeOAuthProvider();

  // What the authorization page adds to the redirect, instead of a fresh code:
  // e.g. {{"error", "access_denied"}}. Empty: a code.
  FormPairs redirect_extra;
  // When set, the token endpoint answers this instead of issuing tokens.
  std::optional<ScriptedAnswer> token_answer;
  bool issue_refresh_token = true;
  std::string refresh_token = "refresh-1";
  std::string access_token = "access-1";
  std::optional<std::string> id_token;

  // A setup whose endpoints for both providers point here, with client ids.
  std::shared_ptr<const OAuthSetup> setup(bool with_secret) const;

  HttpTestServer& server() { return server_; }
  // The query pairs of each authorization request and the form of each token request.
  std::vector<FormPairs> authorizations() const;
  std::vector<FormPairs> token_forms() const;

 private:
  HttpTestServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> challenges_;  // code -> code challenge
  int next_code_ = 1;
};

// Fetches each opened address on a thread of its own, following redirects, the
// way a browser would; joined on destruction.
class FetchingBrowser {
 public:
  ~FetchingBrowser();
  std::function<bool(const std::string&)> opener();
  std::vector<std::string> opened() const;
  // The body of the last page reached (the listener's answer).
  std::string last_page() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::string last_page_;
  std::vector<std::thread> threads_;
};

std::optional<std::string> form_value(const FormPairs& pairs, const std::string& key);

}  // namespace lomarin::testing
