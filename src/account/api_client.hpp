// The program's one client of the vendor API. Every call goes through call_route:
// the route table names the method, path and authentication kind; routes of the
// kind "access" carry a bearer token from the session cache, refreshed with the
// refresh token from the secure store when it is missing or stale.
//
// A token belongs to one server. Each call takes the server address once, at its
// start (`ApiServer`), and sends everything of that call there: its token comes
// from that server's session and its refresh goes there. A change of server
// (`switch_server`) happens while no call is taking its address, and ends every
// session of the servers before it, so nothing in flight stores a token after it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"
#include "core/seams.hpp"
#include "core/settings.hpp"
#include "core/strict_json.hpp"

namespace lomarin {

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
  // The exchange itself; none: libcurl with the settings above.
  std::shared_ptr<HttpTransport> transport;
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

// The in-memory access token; the fields are set and cleared together.
struct SessionCache {
  std::string origin;  // the server that issued the token
  std::uint64_t generation = 0;  // the session generation it was obtained in
  std::optional<std::string> access_token;
  std::optional<std::chrono::steady_clock::time_point> expires_at;
  void clear();
};

using RouteParams = VendorApi::Params;
struct RouteSpec;

class ApiClient : public SessionControl, public VendorApi {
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
  // The same, to the server taken at the start of a longer operation (a sign-in).
  Result<Json> call_route_at(const ApiServer& server, std::string_view route_id, const RouteParams& params,
                             const std::optional<Json>& query, const std::optional<Json>& body, bool from_ui);

  // The server and session in force now; waits while a change of server is being made.
  ApiServer current_server() const override;
  std::uint64_t session_generation() const override { return generation_.load(); }
  // call_route_at for the other subsystems' operations, which act for one session.
  Result<Json> call_in_session(const ApiServer& session, std::string_view route_id, const RouteParams& params,
                               const std::optional<Json>& body) override;

  // A usable access token of `server` from the cache, or a fresh one obtained with
  // its stored refresh token. Concurrent callers with a stale token share one
  // refresh and its outcome, success or failure; no lock is held while it runs.
  // UNAUTHENTICATED for a call that began in a session that has since ended.
  Result<std::string> get_access_token(const ApiServer& server);
  Result<std::string> get_access_token() { return get_access_token(current_server()); }
  Result<bool> has_refresh_token() override { return has_refresh_token(current_server()); }
  Result<bool> has_refresh_token(const ApiServer& server);
  // Deletes the stored refresh token of the current server, then empties the cache;
  // a refresh still running keeps nothing.
  Result<void> clear_session() override;
  // Runs `change` while no call can take the server address; when it reports a new
  // server, every session before it ends and the new server's stored one is deleted.
  Result<void> switch_server(const std::function<Result<bool>()>& change) override;
  // Tells the server the session ends (a failure is only logged), then clears it.
  Result<void> sign_out() override;
  // The same for `session` only: once it has ended (another sign-in, another
  // server, a sign-out) nothing is sent or deleted, UNAUTHENTICATED.
  Result<void> sign_out(const ApiServer& session);
  // clear_session for `session` only: UNAUTHENTICATED, with nothing deleted, once
  // it has ended.
  Result<void> end_session(const ApiServer& session);
  // Ends the session in memory (the cache emptied, a new generation, so a refresh
  // still on its way keeps nothing), whatever the keyring answers, then deletes the
  // stored refresh token of the API server now in force. A missing entry is
  // success; a store failure is returned.
  Result<void> forget_server_secrets() override;

  // Keeps the tokens of a sign-in to `server` as a new session: the refresh token in
  // the secure store and the access token for kAccessTokenLifetime, in a new
  // generation, so that nothing begun before it (a refresh in flight) is kept or
  // handed out afterwards. Returns the server in the new generation, for the calls
  // that complete the sign-in. UNAUTHENTICATED, with nothing kept, when the session
  // ended (sign-out, another server, another sign-in) while it ran.
  Result<ApiServer> keep_session(const ApiServer& server, const TokenResponse& tokens);
  // Caches an access token of the server and session in force now.
  void store_access_token(std::string token);

  // One HTTP exchange with `base` (no retry).
  Result<Json> send_request(const ApiBaseUrl& base, std::string_view method, std::string_view path,
                            const std::optional<Json>& query, const std::optional<Json>& body,
                            const std::string* token);

  // The name of the refresh-token entry of the server in force now, or of `server`.
  std::string refresh_entry_name() const;
  static std::string refresh_entry_name(const ApiServer& server);

  SettingsStore& settings() const { return *settings_; }
  SecretStore& secrets() const override { return *secrets_; }
  const std::shared_ptr<SettingsStore>& settings_ptr() const { return settings_; }
  const std::shared_ptr<SecretStore>& secrets_ptr() const { return secrets_; }

 private:
  struct Refresh;
  Result<std::string> refresh_access_token(const ApiServer& server);
  // Stores the refresh token (when there is one) and caches the access token of
  // `server`'s generation. Without `replaces` the tokens start a new session (a
  // sign-in), which moves the generation on. With it they come from a refresh that
  // spent the stored token `replaces`: kept only while the entry still holds it,
  // otherwise the session has ended elsewhere and ends here too (UNAUTHENTICATED).
  Result<ApiServer> install_session(const ApiServer& server, const TokenResponse& tokens,
                                    const std::string* replaces);
  Result<Json> send_with_token(const ApiServer& server, const RouteSpec& route, const std::string& path,
                               const std::optional<Json>& query, const std::optional<Json>& body);

  std::shared_ptr<SettingsStore> settings_;
  std::shared_ptr<SecretStore> secrets_;
  ApiClientOptions options_;
  HttpTransport& http();
  std::once_flag http_once_;
  std::shared_ptr<HttpTransport> http_;
  // Shared while a call takes its address, exclusive while the server changes.
  mutable std::shared_mutex server_lock_;
  // Held across every read, write and deletion of a stored refresh token made for a
  // session (and taken before `session_lock_`), so that they happen one at a time
  // and the generation cannot move between a write's check and its install: the
  // generation moves only while both are held. Callers that only need a cached
  // token never take it, so a keyring call waiting on the desktop holds up only
  // other keyring work. Never held across an exchange.
  std::mutex store_lock_;
  // Guards the cache, the generation and the refreshes in flight; held only
  // briefly, never across an exchange or a keyring call.
  std::mutex session_lock_;
  std::condition_variable refresh_done_;
  SessionCache session_;
  std::atomic<std::uint64_t> generation_{0};
  std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<Refresh>> refreshes_;  // by origin and generation
};

}  // namespace lomarin
