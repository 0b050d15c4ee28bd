#include "account/account_commands.hpp"

#include <mutex>

#include "core/secret_text.hpp"
#include "core/log.hpp"
#include "core/utf8_text.hpp"
#include "core/secret_store.hpp"

namespace lomarin {
namespace {

constexpr const char* kChallengeInvalid = "CHALLENGE_INVALID";

// The user of `session`, for the mail service; nothing when that session has
// ended meanwhile (the one after it tells its own).
void tell_mail_service(AccountContext& account, const ApiServer& session, const AuthStatus& status) {
  if (!account.mail_user) return;
  account.mail_user->set_mail_user(session, status.signed_in ? status.user_id : std::nullopt);
}

void set_challenge(AccountContext& account, std::optional<std::string> challenge) {
  std::lock_guard lock(account.pending_challenge.mutex);
  account.pending_challenge.challenge_id = std::move(challenge);
}

// The account context and its API client, or the rejection to send.
struct AccountParts {
  AccountContext* context = nullptr;
  ApiClient* client = nullptr;
};
Result<AccountParts, Reply> account_parts(AccountContext& account) {
  if (!account.api) return fail(Reply::error(AppError::make(codes::kInternal)));
  return AccountParts{&account, account.api};
}

// Decodes a text argument straight into memory that is wiped on release.
Result<SecretText, std::string> secret_arg(CommandCall& call, std::string_view key) {
  auto v = call.text(key);
  if (!v) return fail(std::move(v).error());
  return SecretText(std::move(v).value());
}

// Decodes `email` and `password` and sends them to a sign-in route of `server`; the
// body's copy of the password is wiped whatever the answer.
Result<Json, Reply> send_credentials(CommandCall& call, ApiClient& client, const ApiServer& server,
                                     std::string_view route) {
  auto email = call.text("email");
  if (!email) return fail(Reply::text(std::move(email).error()));
  auto password = secret_arg(call, "password");
  if (!password) return fail(Reply::text(std::move(password).error()));

  std::optional<Json> body = Json::object();
  (*body)["client"] = "desktop";
  (*body)["email"] = *email;
  (*body)["password"] = password->str();
  auto answer = client.call_route_at(server, route, {}, std::nullopt, body, false);
  cleanse_json(*body);
  if (!answer) return fail(Reply::error(answer.error()));
  return std::move(answer).value();
}

// The session a command acts in: the one it was pressed in, when the invocation
// carries it (a command may wait for a thread while that session ends and another
// begins), otherwise the one in force as it starts. Routes of the kind "access"
// called in it are refused, with nothing sent, once it has ended.
ApiServer pressed_session(const CommandCall& call, ApiClient& client) {
  ApiServer server = client.current_server();
  if (call.invocation().session) server.generation = *call.invocation().session;
  return server;
}

}  // namespace

Json auth_status_to_json(const AuthStatus& status) {
  Json j = Json::object();
  j["signedIn"] = status.signed_in;
  j["email"] = status.email ? Json(*status.email) : Json(nullptr);
  j["userId"] = status.user_id ? Json(*status.user_id) : Json(nullptr);
  j["twoFactorRequired"] = status.two_factor_required;
  return j;
}

std::string auth_status_json(const AuthStatus& status) { return json_reply_body(auth_status_to_json(status)); }

std::string json_reply_body(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Result<std::optional<Json>, std::string> decode_optional_object_arg(const CommandCall& call, std::string_view key) {
  return call.optional_object(key);
}

Result<AuthStatus> fetch_current_user(ApiClient& client, const ApiServer& server) {
  auto me = client.call_route_at(server, "users.me", {}, std::nullopt, std::nullopt, false);
  if (!me) return fail(std::move(me).error());
  AuthStatus status;
  status.signed_in = true;
  if (me->is_object()) {
    auto email = me->find("email");
    if (email != me->end() && email->is_string()) status.email = email->get<std::string>();
    auto id = me->find("id");
    if (id != me->end() && id->is_string()) status.user_id = id->get<std::string>();
  }
  return status;
}

Result<SignedIn> complete_sign_in(ApiClient& client, const ApiServer& server, const Json& answer) {
  auto tokens = parse_token_response(answer);
  if (!tokens) return fail(AppError::make(codes::kInternal));
  auto kept = client.keep_session(server, *tokens);
  cleanse_string(tokens->access_token);
  if (tokens->refresh_token) cleanse_string(*tokens->refresh_token);
  if (!kept) return fail(std::move(kept).error());
  log::info("auth.signed_in", Json{{"session", tokens->session_id}});
  // The sign-in started a session of its own: the user is asked for within it.
  auto status = fetch_current_user(client, *kept);
  if (!status) return fail(std::move(status).error());
  return SignedIn{std::move(status).value(), *kept};
}

std::optional<std::string> reset_token_from_link(std::string_view link) {
  std::string_view text = trim_unicode_white_space(link);
  constexpr std::string_view kMarker = "token=";
  const std::size_t at = text.rfind(kMarker);
  if (at != std::string_view::npos) text.remove_prefix(at + kMarker.size());
  std::size_t n = 0;
  while (n < text.size()) {
    const char c = text[n];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) break;
    ++n;
  }
  if (n < 32 || n > 128) return std::nullopt;
  return std::string(text.substr(0, n));
}

Reply cmd_auth_status(CommandCall&, AccountContext& account) {
  auto parts = account_parts(account);
  if (!parts) return std::move(parts).error();
  // Taken before the service is asked: a sign-in, sign-out or other status that
  // tells the mail service first is newer than this answer, which then leaves the
  // mail service's user as it is.
  const std::uint64_t mail_turn = account.mail_user ? account.mail_user->mail_user_turn() : 0;
  ApiClient& client = *parts->client;
  AuthStatus status;
  // A session that ends while it is asked about (a sign-in completing meanwhile)
  // says nothing of the one in force: that one is asked about instead.
  ApiServer server;
  for (int attempt = 0;; ++attempt) {
    server = client.current_server();
    auto has = client.has_refresh_token(server);
    if (!has) return Reply::error(has.error());
    status = AuthStatus{};
    if (!*has) break;
    auto me = fetch_current_user(client, server);
    if (me) {
      status = std::move(me).value();
      break;
    }
    if (me.error().code != codes::kUnauthenticated) return Reply::error(me.error());
    if (attempt == 2 || client.current_server().generation == server.generation) break;
  }
  if (account.mail_user) {
    account.mail_user->set_mail_user_since(mail_turn, server, status.signed_in ? status.user_id : std::nullopt);
  }
  return Reply::success(auth_status_to_json(status));
}

Reply cmd_auth_login(CommandCall& call, AccountContext& account) {
  auto parts = account_parts(account);
  if (!parts) return std::move(parts).error();
  const ApiServer server = parts->client->current_server();
  auto answer = send_credentials(call, *parts->client, server, "auth.login");
  if (!answer) return std::move(answer).error();

  SignedIn done{AuthStatus{}, server};
  auto required = answer->is_object() ? answer->find("twoFactorRequired") : answer->end();
  if (answer->is_object() && required != answer->end() && required->is_boolean() && required->get<bool>()) {
    auto challenge = answer->find("challenge");
    if (challenge == answer->end() || !challenge->is_string()) return Reply::error(AppError::make(codes::kInternal));
    set_challenge(*parts->context, challenge->get<std::string>());
    done.status.two_factor_required = true;
  } else {
    set_challenge(*parts->context, std::nullopt);
    auto signed_in = complete_sign_in(*parts->client, server, *answer);
    cleanse_json(*answer);
    if (!signed_in) return Reply::error(signed_in.error());
    done = std::move(signed_in).value();
  }
  tell_mail_service(*parts->context, done.session, done.status);
  return Reply::success(auth_status_to_json(done.status));
}

Reply cmd_auth_login_2fa(CommandCall& call, AccountContext& account) {
  auto parts = account_parts(account);
  if (!parts) return std::move(parts).error();
  auto code = secret_arg(call, "code");
  if (!code) return Reply::text(std::move(code).error());

  std::optional<std::string> challenge;
  {
    std::lock_guard lock(parts->context->pending_challenge.mutex);
    challenge = parts->context->pending_challenge.challenge_id;
  }
  if (!challenge) return Reply::error(AppError::make(kChallengeInvalid));

  std::optional<Json> body = Json::object();
  (*body)["challenge"] = *challenge;
  (*body)["client"] = "desktop";
  (*body)["code"] = code->str();
  const ApiServer server = parts->client->current_server();
  auto answer = parts->client->call_route_at(server, "auth.login.2fa", {}, std::nullopt, body, false);
  cleanse_json(*body);
  if (!answer) {
    if (answer.error().code == kChallengeInvalid) set_challenge(*parts->context, std::nullopt);
    return Reply::error(answer.error());
  }
  set_challenge(*parts->context, std::nullopt);
  auto signed_in = complete_sign_in(*parts->client, server, *answer);
  cleanse_json(*answer);
  if (!signed_in) return Reply::error(signed_in.error());
  tell_mail_service(*parts->context, signed_in->session, signed_in->status);
  return Reply::success(auth_status_to_json(signed_in->status));
}

Reply cmd_auth_register(CommandCall& call, AccountContext& account) {
  auto parts = account_parts(account);
  if (!parts) return std::move(parts).error();
  const ApiServer server = parts->client->current_server();
  auto answer = send_credentials(call, *parts->client, server, "auth.register");
  if (!answer) return std::move(answer).error();
  auto signed_in = complete_sign_in(*parts->client, server, *answer);
  cleanse_json(*answer);
  if (!signed_in) return Reply::error(signed_in.error());
  tell_mail_service(*parts->context, signed_in->session, signed_in->status);
  return Reply::success(auth_status_to_json(signed_in->status));
}

Reply cmd_auth_reset(CommandCall& call, AccountContext& account) {
  auto parts = account_parts(account);
  if (!parts) return std::move(parts).error();
  auto link = secret_arg(call, "link");
  if (!link) return Reply::text(std::move(link).error());
  auto password = secret_arg(call, "password");
  if (!password) return Reply::text(std::move(password).error());

  auto token = reset_token_from_link(link->view());
  if (!token) return Reply::error(AppError::validation("token", "invalid_link"));
  SecretText reset_token(std::move(*token));

  std::optional<Json> body = Json::object();
  (*body)["password"] = password->str();
  (*body)["token"] = reset_token.str();
  auto answer = parts->client->call_route("auth.password.reset", {}, std::nullopt, body, false);
  cleanse_json(*body);
  if (!answer) return Reply::error(answer.error());
  return Reply::success(nullptr);
}

Reply cmd_auth_logout(CommandCall& call, AccountContext& account) {
  auto parts = account_parts(account);
  if (!parts) return std::move(parts).error();
  Result<void> result;
  {
    std::lock_guard held(parts->context->account_lock);
    // A sign-out asked in a session that has ended since signs nobody out: the
    // session in force now may be someone else's.
    const ApiServer session = pressed_session(call, *parts->client);
    if (!parts->client->is_current(session)) return Reply::error(AppError::make(codes::kUnauthenticated));
    // Nobody is the mail service's user from here on; a session that has just begun
    // instead keeps its own.
    if (parts->context->mail_user) parts->context->mail_user->set_mail_user(session, std::nullopt);
    result = parts->client->sign_out(session);
  }
  return Reply::from(std::move(result));
}

Reply cmd_api_request(CommandCall& call, AccountContext& account) {
  auto parts = account_parts(account);
  if (!parts) return std::move(parts).error();
  auto route = call.text("route");
  if (!route) return Reply::text(std::move(route).error());
  auto params = call.optional_object_of_texts("params");
  if (!params) return Reply::text(std::move(params).error());
  auto query = decode_optional_object_arg(call, "query");
  if (!query) return Reply::text(std::move(query).error());
  auto body = call.optional_any("body");
  if (!body) return Reply::text(std::move(body).error());

  auto answer = parts->client->call_route_at(pressed_session(call, *parts->client), *route,
                                            params->value_or(RouteParams{}), *query, *body, true);
  if (!answer) return Reply::error(answer.error());
  return Reply::success(std::move(answer).value());
}

}  // namespace lomarin
