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
}

ApiClient::ApiClient(std::shared_ptr<SettingsStore> settings, std::shared_ptr<SecretStore> secrets,
                     ApiClientOptions options)
    : settings_(std::move(settings)), secrets_(std::move(secrets)), options_(std::move(options)) {}

HttpTransport& ApiClient::http() {
  // Made on the first request, so a start-up that sends none never loads TLS.
  std::call_once(http_once_, [this] {
    http_ = HttpTransport::create(options_.timeout, options_.ca_file);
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

std::string ApiClient::refresh_entry_name() const { return secret_entry_name("refresh", *settings_); }

void ApiClient::clear_cache() {
  std::lock_guard lock(session_lock_);
  session_.clear();
}

void ApiClient::store_access_token(std::string token) {
  std::lock_guard lock(session_lock_);
  session_.clear();
  session_.access_token = std::move(token);
  session_.expires_at = options_.now() + kAccessTokenLifetime;
}

Result<Json> ApiClient::send_request(std::string_view method, std::string_view path, const std::optional<Json>& query,
                                     const std::optional<Json>& body, const std::optional<std::string>& token) {
  const ApiBaseUrl base = effective_api_base_url(*settings_);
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
    request.bearer = *token;
  }
  if (body) request.json_body = compact_sorted_json(*body);

  auto response = http().perform(request);
  if (request.bearer) cleanse_string(*request.bearer);
  if (request.json_body) cleanse_string(*request.json_body);
  if (!response) return fail(transport_error(response.error()));
  return interpret_response(response->status, response->body);
}

Result<std::string> ApiClient::get_access_token() {
  std::lock_guard lock(session_lock_);
  if (session_.access_token && session_.expires_at && options_.now() < *session_.expires_at) {
    return *session_.access_token;
  }
  const std::string entry = refresh_entry_name();
  auto stored = secrets_->secret_get(entry);
  if (!stored) return fail(std::move(stored).error());
  if (!stored->has_value()) return fail(AppError::make(codes::kUnauthenticated));
  SecretText refresh_token(std::move(**stored));

  std::optional<Json> body = Json::object();
  (*body)["refreshToken"] = refresh_token.str();
  auto answer = send_request("POST", kRefreshPath, std::nullopt, body, std::nullopt);
  cleanse_json(*body);
  if (!answer) {
    if (answer.error().code == codes::kUnauthenticated) {
      // The server no longer accepts the refresh token: this PC is signed out.
      auto deleted = secrets_->secret_delete(entry);
      if (!deleted) return fail(std::move(deleted).error());
      session_.clear();
    }
    return fail(std::move(answer).error());
  }
  auto tokens = parse_token_response(*answer);
  cleanse_json(*answer);
  if (!tokens) return fail(AppError::make(codes::kInternal));
  if (tokens->refresh_token) {
    auto saved = secrets_->secret_set(entry, *tokens->refresh_token);
    cleanse_string(*tokens->refresh_token);
    if (!saved) return fail(std::move(saved).error());
  }
  session_.clear();
  session_.access_token = tokens->access_token;
  session_.expires_at = options_.now() + kAccessTokenLifetime;
  return std::move(tokens->access_token);
}

Result<bool> ApiClient::has_refresh_token() {
  auto stored = secrets_->secret_get(refresh_entry_name());
  if (!stored) return fail(std::move(stored).error());
  const bool present = stored->has_value();
  if (present) cleanse_string(**stored);
  return present;
}

Result<void> ApiClient::clear_session() {
  LOMARIN_TRY(secrets_->secret_delete(refresh_entry_name()));
  clear_cache();
  return {};
}

Result<Json> ApiClient::call_route(std::string_view route_id, const RouteParams& params,
                                   const std::optional<Json>& query, const std::optional<Json>& body, bool from_ui) {
  const RouteSpec* route = find_route(route_id);
  if (!route) return fail(AppError::make(codes::kNotFound));
  if (from_ui && !route->ui_callable) return fail(AppError::make(codes::kForbidden));
  auto path = fill_path(route->path, params);
  if (!path) return fail(std::move(path).error());
  if (!is_valid_method(route->method)) return fail(AppError::make(codes::kInternal));

  if (route->auth != "access") return send_request(route->method, *path, query, body, std::nullopt);

  auto token = get_access_token();
  if (!token) return fail(std::move(token).error());
  auto result = send_request(route->method, *path, query, body, *token);
  if (result || result.error().code != codes::kUnauthenticated) {
    cleanse_string(*token);
    return result;
  }

  // The server refused the token: drop it and send once more with a fresh one.
  // When another task has already replaced the refused token, its fresh one is
  // kept and used rather than refreshed again.
  {
    std::lock_guard lock(session_lock_);
    if (session_.access_token == *token) session_.clear();
  }
  cleanse_string(*token);
  auto fresh = get_access_token();
  if (!fresh) return fail(std::move(fresh).error());
  auto retried = send_request(route->method, *path, query, body, *fresh);
  cleanse_string(*fresh);
  return retried;
}

Result<void> ApiClient::forget_server_secrets() { return secrets_->secret_delete(refresh_entry_name()); }

Result<void> ApiClient::sign_out() {
  auto remote = call_route("auth.logout", {}, std::nullopt, std::nullopt, false);
  if (!remote) log::warn("auth.logout_remote_failed", Json{{"code", remote.error().code}});
  return clear_session();
}

}  // namespace lomarin
