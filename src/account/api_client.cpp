#include "account/api_client.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "account/http_exchange.hpp"
#include "account/http_transport.hpp"
#include "account/route_table.hpp"
#include "core/log.hpp"
#include "core/secret_text.hpp"
#include "core/secret_store.hpp"
#include "core/settings.hpp"

namespace lomarin {
namespace {

bool is_param_value(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  for (char c : v) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The route's path with its placeholders filled from `params`.
Result<std::string> fill_path(std::string_view tmpl, const RouteParams& params) {
  std::string out;
  std::size_t placeholders = 0;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t slash = tmpl.find('/', start);
    const std::string_view segment =
        tmpl.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!first) out.push_back('/');
    first = false;
    if (!segment.empty() && segment.front() == ':') {
      const std::string name(segment.substr(1));
      ++placeholders;
      auto it = params.find(name);
      if (it == params.end() || !is_param_value(it->second)) {
        return fail(AppError::validation("params." + name, "invalid"));
      }
      out += it->second;
    } else {
      out += segment;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (placeholders != params.size()) return fail(AppError::make(codes::kValidationFailed));
  return out;
}

}  // namespace

Result<TokenResponse, std::string> parse_token_response(const Json& value) {
  if (value.is_array() && value.size() != 3) {
    return fail("invalid length " + std::to_string(value.size()) + ", expected 3 elements");
  }
  auto fields = record_fields(value, {"accessToken", "refreshToken", "sessionId"});
  if (!fields) return fail(std::move(fields).error());
  const Json* access = (*fields)[0];
  const Json* refresh = (*fields)[1];
  const Json* session = (*fields)[2];
  if (!access) return fail(std::string("missing field `accessToken`"));
  if (!access->is_string()) return fail("accessToken: invalid type: " + describe_json_type(*access));
  if (!session) return fail(std::string("missing field `sessionId`"));
  if (!session->is_string()) return fail("sessionId: invalid type: " + describe_json_type(*session));
  TokenResponse out;
  if (refresh && !refresh->is_null()) {
    if (!refresh->is_string()) return fail("refreshToken: invalid type: " + describe_json_type(*refresh));
    out.refresh_token = refresh->get<std::string>();
  }
  out.access_token = access->get<std::string>();
  out.session_id = session->get<std::string>();
  return out;
}

void SessionCache::clear() {
  if (access_token) cleanse_string(*access_token);
  access_token.reset();
  expires_at.reset();
  origin.clear();
  generation = 0;
}

// One refresh in flight for one server; the callers that wait for it share its outcome.
struct ApiClient::Refresh {
  bool done = false;
  std::optional<std::string> token;
  AppError error = AppError::make(codes::kInternal);
  ~Refresh() {
    if (token) cleanse_string(*token);
  }
};

ApiClient::ApiClient(std::shared_ptr<SettingsStore> settings, std::shared_ptr<SecretStore> secrets,
                     ApiClientOptions options)
    : settings_(std::move(settings)), secrets_(std::move(secrets)), options_(std::move(options)) {}

HttpTransport& ApiClient::http() {
  // Made on the first request, so a start-up that sends none never loads TLS.
  std::call_once(http_once_, [this] {
    http_ = options_.transport ? options_.transport : std::shared_ptr<HttpTransport>(make_curl_transport(options_.timeout, options_.ca_file));
    if (!http_) {
      std::fputs("HTTP client configuration is static\n", stderr);
      std::fflush(stderr);
      std::abort();
    }
  });
  return *http_;
}

ApiClient::~ApiClient() {
  std::lock_guard lock(session_lock_);
  session_.clear();
}

ApiServer ApiClient::current_server() const {
  std::shared_lock lock(server_lock_);
  return ApiServer{effective_api_base_url(*settings_), generation_.load()};
}

std::string ApiClient::refresh_entry_name() const { return secret_entry_name("refresh", *settings_); }

std::string ApiClient::refresh_entry_name(const ApiServer& server) {
  return secret_entry_name("refresh", server.base);
}

void ApiClient::store_access_token(std::string token) {
  const ApiServer server = current_server();
  std::lock_guard lock(session_lock_);
  session_.clear();
  session_.origin = server.origin();
  session_.generation = generation_.load();
  session_.access_token = std::move(token);
  session_.expires_at = options_.now() + kAccessTokenLifetime;
}

Result<ApiServer> ApiClient::keep_session(const ApiServer& server, const TokenResponse& tokens) {
  return install_session(server, tokens, nullptr);
}

Result<ApiServer> ApiClient::install_session(const ApiServer& server, const TokenResponse& tokens,
                                             const std::string* replaces) {
  const bool new_session = replaces == nullptr;
  std::lock_guard store(store_lock_);
  {
    std::lock_guard lock(session_lock_);
    // Signed out, moved to another server or signed in anew while this was on its way.
    if (generation_.load() != server.generation) return fail(AppError::make(codes::kUnauthenticated));
  }
  // The keyring calls run outside the session lock: they may wait on the desktop (a
  // keyring to create or unlock) while callers with a cached token go on. The
  // generation moves only under the store lock, so it is still `server`'s when the
  // session is installed below, and what is stored is the session in force.
  const std::string entry = refresh_entry_name(server);
  if (!new_session) {
    // A refresh goes on with the session only while the stored entry still holds
    // the token it spent. Another process of this program shares the entry: a
    // forget run or a sign-out there deleted it (or a sign-in there replaced it)
    // while the refresh was on its way, and that session has ended on this PC.
    // It ends here too, as a sign-out would: nothing is stored or cached, and
    // nothing still under way in it keeps a token.
    auto stored = secrets_->secret_get(entry);
    if (!stored) return fail(std::move(stored).error());
    std::optional<SecretText> held;
    if (stored->has_value()) held.emplace(std::move(**stored));
    if (!held || held->str() != *replaces) {
      std::lock_guard lock(session_lock_);
      session_.clear();
      generation_.fetch_add(1);
      return fail(AppError::make(codes::kUnauthenticated));
    }
  }
  if (tokens.refresh_token) {
    LOMARIN_TRY(secrets_->secret_set(entry, *tokens.refresh_token));
  } else if (new_session) {
    // A sign-in without a refresh token keeps none of the session before it.
    LOMARIN_TRY(secrets_->secret_delete(entry));
  }
  std::lock_guard lock(session_lock_);
  ApiServer installed = server;
  if (new_session) installed.generation = generation_.fetch_add(1) + 1;
  session_.clear();
  session_.origin = server.origin();
  session_.generation = installed.generation;
  session_.access_token = tokens.access_token;
  session_.expires_at = options_.now() + kAccessTokenLifetime;
  return installed;
}

Result<Json> ApiClient::send_request(const ApiBaseUrl& base, std::string_view method, std::string_view path,
                                     const std::optional<Json>& query, const std::optional<Json>& body,
                                     const std::string* token) {
  if (path.empty() || path.front() != '/') return fail(AppError::make(codes::kInternal));
  HttpRequest request;
  request.method = std::string(method);
  request.url = base.origin();
  request.url += path;
  if (query) {
    request.url.push_back('?');
    if (query->is_object()) request.url += serialize_query(*query);
  }
  if (token) {
    // A token that cannot be a header value is never put on the wire.
    if (!is_valid_header_value(*token)) return fail(transport_error(TransportFailure{}));
    request.bearer.emplace(token->data(), token->size());
  }
  if (body) request.json_body = compact_sorted_json(*body);

  auto response = http().perform(request);
  if (!response) return fail(transport_error(response.error()));
  return interpret_response(response->status, response->body);
}

Result<std::string> ApiClient::get_access_token(const ApiServer& server) {
  const std::string origin = server.origin();
  const auto key = std::make_pair(origin, server.generation);
  std::shared_ptr<Refresh> refresh;
  {
    std::unique_lock lock(session_lock_);
    // The session this call began in has ended (sign-out, another server, another
    // sign-in): nothing of the session now in force is handed to it.
    if (generation_.load() != server.generation) return fail(AppError::make(codes::kUnauthenticated));
    if (session_.origin == origin && session_.generation == server.generation && session_.access_token &&
        session_.expires_at && options_.now() < *session_.expires_at) {
      return *session_.access_token;
    }
    if (auto running = refreshes_.find(key); running != refreshes_.end()) {
      // Another caller is refreshing this server's token: its outcome is ours too.
      refresh = running->second;
      refresh_done_.wait(lock, [&] { return refresh->done; });
      if (refresh->token) return *refresh->token;
      return fail(refresh->error);
    }
    refresh = std::make_shared<Refresh>();
    refreshes_.emplace(key, refresh);
  }

  // Whatever way this leaves (an exception included), the waiting callers are let go.
  struct Finish {
    ApiClient& client;
    const std::pair<std::string, std::uint64_t>& key;
    std::shared_ptr<Refresh>& refresh;
    ~Finish() {
      {
        std::lock_guard lock(client.session_lock_);
        refresh->done = true;
        if (auto it = client.refreshes_.find(key); it != client.refreshes_.end() && it->second == refresh) {
          client.refreshes_.erase(it);
        }
      }
      client.refresh_done_.notify_all();
    }
  } finish{*this, key, refresh};

  auto token = refresh_access_token(server);
  std::lock_guard lock(session_lock_);
  if (token) {
    refresh->token = *token;
  } else {
    refresh->error = token.error();
  }
  return token;
}

Result<std::string> ApiClient::refresh_access_token(const ApiServer& server) {
  const std::string entry = refresh_entry_name(server);
  SecretText refresh_token;
  {
    // Read under the store lock: a sign-in's new token is never read in the
    // session before it, whose refresh would spend it.
    std::lock_guard store(store_lock_);
    {
      std::lock_guard lock(session_lock_);
      if (generation_.load() != server.generation) return fail(AppError::make(codes::kUnauthenticated));
    }
    auto stored = secrets_->secret_get(entry);
    if (!stored) return fail(std::move(stored).error());
    if (!stored->has_value()) return fail(AppError::make(codes::kUnauthenticated));
    refresh_token = SecretText(std::move(**stored));
  }

  std::optional<Json> body = Json::object();
  (*body)["refreshToken"] = refresh_token.str();
  auto answer = send_request(server.base, "POST", kRefreshPath, std::nullopt, body, nullptr);
  cleanse_json(*body);
  if (!answer) {
    if (answer.error().code == codes::kUnauthenticated) {
      // The server no longer accepts the refresh token: this PC is signed out of it.
      // A session that has ended meanwhile is no longer this call's to change.
      std::lock_guard store(store_lock_);
      bool current = false;
      {
        std::lock_guard lock(session_lock_);
        current = generation_.load() == server.generation;
      }
      if (current) {
        auto deleted = secrets_->secret_delete(entry);
        if (!deleted) return fail(std::move(deleted).error());
        std::lock_guard lock(session_lock_);
        if (session_.origin == server.origin()) session_.clear();
      }
    }
    return fail(std::move(answer).error());
  }
  auto tokens = parse_token_response(*answer);
  cleanse_json(*answer);
  if (!tokens) return fail(AppError::make(codes::kInternal));
  struct Wipe {
    TokenResponse& t;
    ~Wipe() {
      cleanse_string(t.access_token);
      if (t.refresh_token) cleanse_string(*t.refresh_token);
    }
  } wipe{*tokens};
  auto kept = install_session(server, *tokens, &refresh_token.str());
  if (!kept) return fail(std::move(kept).error());
  return std::string(tokens->access_token);
}

Result<bool> ApiClient::has_refresh_token(const ApiServer& server) {
  auto stored = secrets_->secret_get(refresh_entry_name(server));
  if (!stored) return fail(std::move(stored).error());
  const bool present = stored->has_value();
  if (present) cleanse_string(**stored);
  return present;
}

Result<void> ApiClient::clear_session() {
  const ApiServer server = current_server();
  // Under the store lock, so that no refresh or sign-in finishing now stores its
  // tokens after the entry is gone: they find the new generation.
  std::lock_guard store(store_lock_);
  LOMARIN_TRY(secrets_->secret_delete(refresh_entry_name(server)));
  std::lock_guard lock(session_lock_);
  session_.clear();
  generation_.fetch_add(1);
  return {};
}

Result<void> ApiClient::end_session(const ApiServer& session) {
  // Under the store lock, as clear_session; the generation cannot move between
  // the check and the deletion.
  std::lock_guard store(store_lock_);
  {
    std::lock_guard lock(session_lock_);
    if (generation_.load() != session.generation) return fail(AppError::make(codes::kUnauthenticated));
  }
  LOMARIN_TRY(secrets_->secret_delete(refresh_entry_name(session)));
  std::lock_guard lock(session_lock_);
  session_.clear();
  generation_.fetch_add(1);
  return {};
}

Result<void> ApiClient::switch_server(const std::function<Result<bool>()>& change) {
  std::unique_lock server_lock(server_lock_);
  auto changed = change();
  if (!changed) return fail(std::move(changed).error());
  if (!*changed) return {};
  std::lock_guard store(store_lock_);
  {
    std::lock_guard lock(session_lock_);
    // Every session before this one ends here, deleted or not: nothing still in
    // flight for the previous server keeps a token, and its stored entry stays.
    session_.clear();
    generation_.fetch_add(1);
  }
  const std::string entry = secret_entry_name("refresh", effective_api_base_url(*settings_));
  // Calls may take the new address now; the new server's entry is deleted before
  // any of them can read it (under the store lock).
  server_lock.unlock();
  return secrets_->secret_delete(entry);
}

Result<Json> ApiClient::call_route(std::string_view route_id, const RouteParams& params,
                                   const std::optional<Json>& query, const std::optional<Json>& body, bool from_ui) {
  return call_route_at(current_server(), route_id, params, query, body, from_ui);
}

Result<Json> ApiClient::call_in_session(const ApiServer& session, std::string_view route_id,
                                       const RouteParams& params, const std::optional<Json>& body) {
  if (!is_current(session)) return fail(AppError::make(codes::kUnauthenticated));
  auto answer = call_route_at(session, route_id, params, std::nullopt, body, false);
  // The session ended while the request was on its way: whatever came back is no
  // longer the operation's to act on.
  if (!is_current(session)) return fail(AppError::make(codes::kUnauthenticated));
  return answer;
}

Result<Json> ApiClient::call_route_at(const ApiServer& server, std::string_view route_id, const RouteParams& params,
                                      const std::optional<Json>& query, const std::optional<Json>& body,
                                      bool from_ui) {
  const RouteSpec* route = find_route(route_id);
  if (!route) return fail(AppError::make(codes::kNotFound));
  if (from_ui && !route->ui_callable) return fail(AppError::make(codes::kForbidden));
  auto path = fill_path(route->path, params);
  if (!path) return fail(std::move(path).error());
  if (!is_valid_method(route->method)) return fail(AppError::make(codes::kInternal));

  if (route->auth != "access") return send_request(server.base, route->method, *path, query, body, nullptr);
  return send_with_token(server, *route, *path, query, body);
}

Result<Json> ApiClient::send_with_token(const ApiServer& server, const RouteSpec& route, const std::string& path,
                                        const std::optional<Json>& query, const std::optional<Json>& body) {
  auto token = get_access_token(server);
  if (!token) return fail(std::move(token).error());
  SecretText held(std::move(*token));
  auto result = send_request(server.base, route.method, path, query, body, &held.str());
  if (result || result.error().code != codes::kUnauthenticated) return result;

  // The server refused the token: drop it and send once more with a fresh one.
  // When another task has already replaced the refused token, its fresh one is
  // kept and used rather than refreshed again.
  {
    std::lock_guard lock(session_lock_);
    if (session_.origin == server.origin() && session_.access_token == held.str()) session_.clear();
  }
  auto fresh = get_access_token(server);
  if (!fresh) return fail(std::move(fresh).error());
  SecretText fresh_held(std::move(*fresh));
  return send_request(server.base, route.method, path, query, body, &fresh_held.str());
}

Result<void> ApiClient::forget_server_secrets() {
  const ApiServer server = current_server();
  // Under the store lock, as clear_session: no refresh or sign-in finishing now
  // stores its tokens after the entry is gone. The session in memory ends first,
  // whatever the keyring answers: a sign-out before whose deletion failed leaves
  // no access token in use after the PC was cleared.
  std::lock_guard store(store_lock_);
  {
    std::lock_guard lock(session_lock_);
    session_.clear();
    generation_.fetch_add(1);
  }
  return secrets_->secret_delete(refresh_entry_name(server));
}

Result<void> ApiClient::sign_out() {
  auto remote = call_route("auth.logout", {}, std::nullopt, std::nullopt, false);
  if (!remote) log::warn("auth.logout_remote_failed", Json{{"code", remote.error().code}});
  return clear_session();
}

Result<void> ApiClient::sign_out(const ApiServer& session) {
  if (!is_current(session)) return fail(AppError::make(codes::kUnauthenticated));
  auto remote = call_route_at(session, "auth.logout", {}, std::nullopt, std::nullopt, false);
  if (!remote) log::warn("auth.logout_remote_failed", Json{{"code", remote.error().code}});
  return end_session(session);
}

}  // namespace lomarin
