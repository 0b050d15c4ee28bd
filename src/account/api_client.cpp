#include "account/api_client.hpp"

#include "core/secret_store.hpp"
#include "core/settings.hpp"

namespace lomarin {

class HttpTransport {};

void SessionCache::clear() {
  access_token.reset();
  expires_at.reset();
}

ApiClient::ApiClient(std::shared_ptr<SettingsStore> settings, std::shared_ptr<SecretStore> secrets,
                     ApiClientOptions options)
    : settings_(std::move(settings)), secrets_(std::move(secrets)), options_(std::move(options)) {}

ApiClient::~ApiClient() = default;

std::string ApiClient::refresh_entry_name() const { return secret_entry_name("refresh", *settings_); }

void ApiClient::clear_cache() {
  std::lock_guard lock(session_lock_);
  session_.clear();
}

Result<void> ApiClient::clear_session() {
  LOMARIN_TRY(secrets_->secret_delete(refresh_entry_name()));
  clear_cache();
  return {};
}

Result<void> forget_server_secrets(ApiClient& client) {
  return client.secrets().secret_delete(client.refresh_entry_name());
}

}  // namespace lomarin
