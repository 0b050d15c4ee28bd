/*
 * Builds the sign-in setup from environment variables and keeps one shared, immutable copy for the
 * run behind a mutex. oauth_setup creates it on first use, and replace_oauth_setup_for_tests swaps
 * or clears it. Callers that already hold the shared pointer keep their copy after a swap.
 */
#include "mail/oauth_config.hpp"

#include <cstdlib>
#include <mutex>

namespace lomarin::mail {
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<OAuthClientConfig> client_from_env(const char* id_name, const char* secret_name) {
  auto id = env_text(id_name);
  if (!id) return std::nullopt;
  // A secret without an id gives nothing; an id without a secret still gives a configuration.
  return OAuthClientConfig{std::move(*id), env_text(secret_name)};
}

std::mutex g_setup_mutex;
std::shared_ptr<const OAuthSetup> g_setup;

}  // namespace

std::string_view oauth_provider_name(OAuthProvider provider) {
  // Any value other than Google yields "microsoft".
  return provider == OAuthProvider::Google ? "google" : "microsoft";
}

std::optional<OAuthProvider> oauth_provider_from_name(std::string_view name) {
  if (name == "google") return OAuthProvider::Google;
  if (name == "microsoft") return OAuthProvider::Microsoft;
  return std::nullopt;
}

OAuthSetup oauth_setup_from_environment() {
  OAuthSetup setup;
  setup.google = client_from_env("LOMARIN_GOOGLE_CLIENT_ID", "LOMARIN_GOOGLE_CLIENT_SECRET");
  setup.microsoft = client_from_env("LOMARIN_MICROSOFT_CLIENT_ID", "LOMARIN_MICROSOFT_CLIENT_SECRET");
#ifdef LOMARIN_AUTOMATION
  if (auto v = env_text("LOMARIN_GOOGLE_AUTHORIZE_URL")) setup.google_endpoints.authorize = *v;
  if (auto v = env_text("LOMARIN_GOOGLE_TOKEN_URL")) setup.google_endpoints.token = *v;
  if (auto v = env_text("LOMARIN_MICROSOFT_AUTHORIZE_URL")) setup.microsoft_endpoints.authorize = *v;
  if (auto v = env_text("LOMARIN_MICROSOFT_TOKEN_URL")) setup.microsoft_endpoints.token = *v;
#endif
  return setup;
}

std::shared_ptr<const OAuthSetup> oauth_setup() {
  std::lock_guard lock(g_setup_mutex);
  // Reading and storing under the same lock means concurrent first calls build the setup only
  // once.
  if (!g_setup) g_setup = std::make_shared<const OAuthSetup>(oauth_setup_from_environment());
  return g_setup;
}

void replace_oauth_setup_for_tests(std::shared_ptr<const OAuthSetup> setup) {
  std::lock_guard lock(g_setup_mutex);
  g_setup = std::move(setup);
}

std::optional<OAuthClientConfig> oauth_client_config(OAuthProvider provider) {
  return oauth_setup()->client(provider);
}

}  // namespace lomarin::mail
