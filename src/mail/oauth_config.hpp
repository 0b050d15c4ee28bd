// Which mail providers offer the browser sign-in on this run, with which client
// registration and endpoints. Nothing is built in: a provider is offered only when
// its client id is given (environment variables LOMARIN_GOOGLE_CLIENT_ID,
// LOMARIN_GOOGLE_CLIENT_SECRET, LOMARIN_MICROSOFT_CLIENT_ID,
// LOMARIN_MICROSOFT_CLIENT_SECRET). The environment is read once, at the first
// question, so the presets, the connect flow and the check agree for the whole run.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lomarin::mail {

// Codes of the browser sign-in.
inline constexpr const char* kOAuthNotConfigured = "OAUTH_NOT_CONFIGURED";
inline constexpr const char* kOAuthTimeout = "OAUTH_TIMEOUT";
inline constexpr const char* kOAuthCancelled = "OAUTH_CANCELLED";
inline constexpr const char* kOAuthFailed = "OAUTH_FAILED";

// The two providers with a browser sign-in; their names are the sign-in
// methods' names.
enum class OAuthProvider { Google, Microsoft };

std::string_view oauth_provider_name(OAuthProvider provider);  // "google" or "microsoft"
std::optional<OAuthProvider> oauth_provider_from_name(std::string_view name);

struct OAuthClientConfig {
  std::string client_id;
  // Sent only in token requests, never in the authorization address.
  std::optional<std::string> client_secret;
};

struct OAuthEndpoints {
  std::string authorize;
  std::string token;
};

inline constexpr std::string_view kGoogleAuthorizeEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kGoogleTokenEndpoint = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kMicrosoftAuthorizeEndpoint =
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
inline constexpr std::string_view kMicrosoftTokenEndpoint =
    "https://login.microsoftonline.com/common/oauth2/v2.0/token";

// Everything the browser sign-in needs to know for one run of the program.
struct OAuthSetup {
  std::optional<OAuthClientConfig> google;
  std::optional<OAuthClientConfig> microsoft;
  OAuthEndpoints google_endpoints{std::string(kGoogleAuthorizeEndpoint), std::string(kGoogleTokenEndpoint)};
  OAuthEndpoints microsoft_endpoints{std::string(kMicrosoftAuthorizeEndpoint), std::string(kMicrosoftTokenEndpoint)};
  // Total time of one token request: the check lock may be held while it runs.
  std::chrono::milliseconds token_timeout{std::chrono::seconds(30)};
  // Trusted authorities for the token requests instead of the system's (tests).
  std::optional<std::filesystem::path> ca_file;

  const std::optional<OAuthClientConfig>& client(OAuthProvider p) const {
    return p == OAuthProvider::Google ? google : microsoft;
  }
  const OAuthEndpoints& endpoints(OAuthProvider p) const {
    return p == OAuthProvider::Google ? google_endpoints : microsoft_endpoints;
  }
};

// Reads the environment. A test build also takes the four endpoints from
// LOMARIN_GOOGLE_AUTHORIZE_URL, LOMARIN_GOOGLE_TOKEN_URL,
// LOMARIN_MICROSOFT_AUTHORIZE_URL and LOMARIN_MICROSOFT_TOKEN_URL (a stand-in
// provider on loopback); the program itself always uses the providers' own.
OAuthSetup oauth_setup_from_environment();

// The setup of this run: read from the environment at the first call.
std::shared_ptr<const OAuthSetup> oauth_setup();

// Tests: replaces the setup of this run (nullptr: read the environment again at
// the next call).
void replace_oauth_setup_for_tests(std::shared_ptr<const OAuthSetup> setup);

// The provider's client configuration, or nothing when the sign-in is not offered.
std::optional<OAuthClientConfig> oauth_client_config(OAuthProvider provider);

}  // namespace lomarin::mail
