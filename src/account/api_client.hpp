// The program's one client of the vendor API. Every call goes through call_route:
// the route table names the method, path and authentication kind; routes of the
// kind "access" carry a bearer token from the session cache, refreshed with the
// refresh token from the secure store when it is missing or stale.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/seams.hpp"
#include "core/strict_json.hpp"

namespace lomarin {

class SettingsStore;
class SecretStore;
class HttpTransport;

// Fixed settings of the HTTP client. Tests shorten the time-out and point TLS at
// their own certificate authority; the program uses the defaults.
struct ApiClientOptions {
  // Total time per request: connection, sending, waiting and the whole answer.
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
  // A PEM bundle of trusted authorities instead of the system's store.
  std::optional<std::filesystem::path> ca_file;
  // The monotonic clock of the session cache.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

inline constexpr std::string_view kUserAgent = "Lomarin/0.1.0 (Linux)";
inline constexpr std::chrono::seconds kAccessTokenLifetime{540};
inline constexpr std::string_view kRefreshPath = "/v1/auth/refresh";

// The server's answer to a sign-in, second-factor sign-in, registration or refresh.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::string session_id;
};

// Object by key (repeated key refused, unknown keys ignored) or the three values
// in order. The error is a short description; callers report "INTERNAL".
Result<TokenResponse, std::string> parse_token_response(const Json& value);

// The in-memory access token; both fields are set and cleared together.
struct SessionCache {
  std::optional<std::string> access_token;
  std::optional<std::chrono::steady_clock::time_point> expires_at;
  void clear();
};

using RouteParams = std::map<std::string, std::string>;

class ApiClient : public SessionControl {
 public:
  // Stops the program with "HTTP client configuration is static" when the HTTP
  // client cannot be set up.
  ApiClient(std::shared_ptr<SettingsStore> settings, std::shared_ptr<SecretStore> secrets,
            ApiClientOptions options = {});
  ~ApiClient() override;
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  // Resolves the route, fills its path, attaches a token to "access" routes and
  // performs the exchange; one refresh and resend after "UNAUTHENTICATED".
  Result<Json> call_route(std::string_view route_id, const RouteParams& params, const std::optional<Json>& query,
                          const std::optional<Json>& body, bool from_ui);

  // A usable access token from the cache, or a fresh one obtained with the stored
  // refresh token. Holds the session lock throughout, so concurrent callers with a
  // stale token share one refresh.
  Result<std::string> get_access_token();
  Result<bool> has_refresh_token();
  // Deletes the stored refresh token of the current server, then empties the cache.
  Result<void> clear_session() override;
  // Tells the server the session ends (a failure is only logged), then clears it.
  Result<void> sign_out() override;
  // Deletes the stored refresh token of the API server now in force. A missing
  // entry is success; a store failure is returned.
  Result<void> forget_server_secrets() override;

  // Keeps a freshly issued access token for kAccessTokenLifetime (sign-in).
  void store_access_token(std::string token);

  // One HTTP exchange with the current server (no retry).
  Result<Json> send_request(std::string_view method, std::string_view path, const std::optional<Json>& query,
                            const std::optional<Json>& body, const std::optional<std::string>& token);

  // The name of the refresh-token entry of the server in force now.
  std::string refresh_entry_name() const;

  SettingsStore& settings() const { return *settings_; }
  SecretStore& secrets() const { return *secrets_; }
  const std::shared_ptr<SettingsStore>& settings_ptr() const { return settings_; }
  const std::shared_ptr<SecretStore>& secrets_ptr() const { return secrets_; }

 private:
  void clear_cache();

  std::shared_ptr<SettingsStore> settings_;
  std::shared_ptr<SecretStore> secrets_;
  ApiClientOptions options_;
  HttpTransport& http();
  std::once_flag http_once_;
  std::unique_ptr<HttpTransport> http_;
  std::mutex session_lock_;
  SessionCache session_;
};

}  // namespace lomarin
