// The token side of a mail provider's browser sign-in: one token request to the
// provider (a web client of its own, apart from the vendor-API client), the
// address named in an ID token, and the stored mailbox secret `OAuthSecret`
// with the renewal of the access token at each check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/secret_text.hpp"
#include "core/form_urlencoded.hpp"
#include "mail/oauth_config.hpp"

namespace lomarin::mail {

// The three keys read from a token reply; the others are ignored.
struct OAuthTokenReply {
  SecretText access_token;
  std::optional<SecretText> refresh_token;
  std::optional<SecretText> id_token;
};

// Form pairs that carry secrets (codes, verifiers, tokens, the client secret):
// every value is overwritten when the form is released.
struct SecretForm {
  FormPairs pairs;
  SecretForm() = default;
  SecretForm(const SecretForm&) = delete;
  SecretForm& operator=(const SecretForm&) = delete;
  ~SecretForm();
  void add(std::string key, std::string_view value) { pairs.emplace_back(std::move(key), std::string(value)); }
};

// One POST of `form` to the token endpoint. NETWORK_UNAVAILABLE (not retryable,
// nothing logged) when it cannot be sent or no answer arrives in time;
// MAIL_SIGN_IN_FAILED for a status outside 200 to 299; OAUTH_FAILED when the
// reply is not an object with a string "access_token".
Result<OAuthTokenReply> request_oauth_tokens(const OAuthSetup& setup, std::string_view token_endpoint,
                                             const SecretForm& form);

// The e-mail address an ID token names ("email", else "preferred_username"), in
// small letters; nothing when it names none. The signature is not checked: the
// token comes straight from the token endpoint in the same exchange.
std::optional<std::string> id_token_email(std::string_view id_token);

// Unpadded base64url; nothing for a character outside the alphabet or an
// impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

// The stored secret of a mailbox connected by browser sign-in:
// {"provider": "google"|"microsoft", "refresh": <refresh token>}, compact.
struct OAuthSecret {
  OAuthProvider provider;
  SecretText refresh;
};

// Reads the stored text (object by key or the two values in order); nothing when
// it is not an `OAuthSecret`.
std::optional<OAuthSecret> parse_oauth_secret(std::string_view text);
SecretText serialize_oauth_secret(OAuthProvider provider, std::string_view refresh_token);

// A fresh access token for a stored mailbox, and the secret to store when the
// provider issued a new refresh token.
struct OAuthAccess {
  SecretText access_token;
  std::optional<SecretText> new_secret;
};

// OAUTH_NOT_CONFIGURED without a client configuration for `provider` (the
// mailbox record's method); otherwise the token request's errors.
Result<OAuthAccess> refresh_oauth_access(OAuthProvider provider, const OAuthSecret& secret);

}  // namespace lomarin::mail
