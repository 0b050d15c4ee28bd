#include "mail/browser_sign_in.hpp"

#include <vector>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "core/base64.hpp"
#include "core/form_urlencoded.hpp"
#include "mail/oauth_tokens.hpp"

namespace lomarin::mail {
namespace {

constexpr std::string_view kGoogleScope = "https://mail.google.com/ openid email";
constexpr std::string_view kMicrosoftScope =
    "https://outlook.office.com/IMAP.AccessAsUser.All offline_access openid email";

}  // namespace

std::string random_urlsafe_token(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) return {};
  std::string out = base64_url_unpadded(bytes.data(), bytes.size());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64_url_unpadded(digest, sizeof digest);
}

std::string redirect_uri(OAuthProvider provider, std::uint16_t port) {
  const std::string host = provider == OAuthProvider::Google ? "127.0.0.1" : "localhost";
  return "http://" + host + ":" + std::to_string(port) + "/callback";
}

std::string authorize_url(OAuthProvider provider, const OAuthSetup& setup, const OAuthClientConfig& config,
                          std::string_view redirect, std::string_view state, std::string_view challenge,
                          std::string_view address) {
  FormPairs query = {
      {"client_id", config.client_id},
      {"redirect_uri", std::string(redirect)},
      {"response_type", "code"},
      {"scope", std::string(provider == OAuthProvider::Google ? kGoogleScope : kMicrosoftScope)},
      {"state", std::string(state)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
      {"login_hint", std::string(address)},
  };
  if (provider == OAuthProvider::Google) {
    query.emplace_back("access_type", "offline");
    query.emplace_back("prompt", "consent");
  }
  const std::string& endpoint = setup.endpoints(provider).authorize;
  const char joiner = endpoint.find('?') == std::string::npos ? '?' : '&';
  return endpoint + joiner + form_encode_pairs(query);
}

Result<BrowserSignInResult> browser_sign_in(OAuthProvider provider, const std::string& host, std::uint16_t port,
                                            const std::string& address, const BrowserSignInHooks& hooks) {
  const auto setup = oauth_setup();
  const auto& config = setup->client(provider);
  if (!config) return fail(AppError::make(kOAuthNotConfigured));

  // A "localhost" redirect may reach us over ::1 first; the same port is taken
  // there too when possible.
  auto bound = OAuthListener::bind_loopback(provider == OAuthProvider::Microsoft, hooks.listener_limits);
  if (!bound) return fail(std::move(bound).error());
  std::unique_ptr<OAuthListener> listener = std::move(*bound);

  const std::string redirect = redirect_uri(provider, listener->port());
  const std::string state = random_urlsafe_token(24);
  SecretText verifier(random_urlsafe_token(48));
  if (state.empty() || verifier.str().empty()) return fail(AppError::make(codes::kInternal));
  const std::string challenge = pkce_challenge(verifier.view());
  const std::string url = authorize_url(provider, *setup, *config, redirect, state, challenge, address);

  if (!hooks.open_url || !hooks.open_url(url)) return fail(AppError::make(codes::kInternal));

  auto channel = OAuthResultChannel::create();
  listener->start(state, channel->sender());
  std::optional<OAuthCallbackResult> received;
  const auto outcome = channel->receive_for(hooks.callback_wait, received);
  // Whatever came, nobody listens on the port from here on.
  listener->stop();
  listener.reset();
  channel->close_receiver();

  if (outcome == OAuthResultChannel::Outcome::TimedOut) return fail(AppError::make(kOAuthTimeout));
  if (outcome == OAuthResultChannel::Outcome::Closed || !received) return fail(AppError::make(codes::kInternal));
  if (!*received) return fail(std::move(*received).error());
  SecretText code(std::move(**received));

  SecretForm form;
  form.add("grant_type", "authorization_code");
  form.add("code", code.view());
  form.add("redirect_uri", redirect);
  form.add("client_id", config->client_id);
  form.add("code_verifier", verifier.view());
  if (config->client_secret) form.add("client_secret", *config->client_secret);
  auto reply = request_oauth_tokens(*setup, setup->endpoints(provider).token, form);
  if (!reply) return fail(std::move(reply).error());
  if (!reply->refresh_token) return fail(AppError::make(kOAuthFailed));

  std::string user = address;
  if (reply->id_token) {
    if (auto named = id_token_email(reply->id_token->view())) user = std::move(*named);
  }

  if (!hooks.test_sign_in) return fail(AppError::make(codes::kInternal));
  LOMARIN_TRY(hooks.test_sign_in(host, port, user, reply->access_token));

  return BrowserSignInResult{std::move(user), serialize_oauth_secret(provider, reply->refresh_token->view())};
}

}  // namespace lomarin::mail
