// A mail provider's browser sign-in for a new mailbox: the OAuth 2.0
// authorization code grant with PKCE (S256) and a loopback redirect. The user
// signs in in the default browser; the listener receives the code; the code is
// exchanged for tokens; the IMAP sign-in is tested with the access token; the
// refresh token becomes the mailbox secret.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/secret_text.hpp"
#include "mail/oauth_config.hpp"
#include "mail/oauth_listener.hpp"

namespace lomarin::mail {

// `n` random bytes from OpenSSL's generator (seeded from the system's random
// source) as unpadded base64url text. Empty when the generator fails.
std::string random_urlsafe_token(std::size_t n);

// Unpadded base64url of the SHA-256 digest of the verifier's bytes.
std::string pkce_challenge(std::string_view verifier);

// "http://127.0.0.1:PORT/callback" for Google, "http://localhost:PORT/callback"
// for Microsoft.
std::string redirect_uri(OAuthProvider provider, std::uint16_t port);

// The provider's authorization address with its query. The client secret never
// appears in it.
std::string authorize_url(OAuthProvider provider, const OAuthSetup& setup, const OAuthClientConfig& config,
                          std::string_view redirect, std::string_view state, std::string_view challenge,
                          std::string_view address);

// What the sign-in needs from around it. The program passes the desktop's URL
// handler and the IMAP sign-in test on the blocking pool; tests pass their own.
struct BrowserSignInHooks {
  // Opens the address in the user's browser; false when it cannot.
  std::function<bool(const std::string& url)> open_url;
  // The IMAP sign-in test with an access token, with its own time limit.
  std::function<Result<void>(const std::string& host, std::uint16_t port, const std::string& user,
                             const SecretText& access_token)>
      test_sign_in;
  std::chrono::milliseconds callback_wait{std::chrono::seconds(300)};
  OAuthListenerLimits listener_limits{};
};

struct BrowserSignInResult {
  std::string address;  // to register, store and sign in with
  SecretText secret;    // the `OAuthSecret` text
};

Result<BrowserSignInResult> browser_sign_in(OAuthProvider provider, const std::string& host, std::uint16_t port,
                                            const std::string& address, const BrowserSignInHooks& hooks);

}  // namespace lomarin::mail
