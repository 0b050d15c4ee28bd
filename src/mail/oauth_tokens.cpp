/*
 * Sends one form-encoded POST to a provider's token endpoint through curl and reads the tokens out
 * of its JSON reply. Secrets live only in buffers that get wiped: the form's values, the encoded
 * body, the raw reply and the parsed value are all overwritten once used. refresh_oauth_access
 * builds the form from a stored OAuthSecret and the run's client configuration, calls
 * request_oauth_tokens, and stores any new refresh token back in the secret's serialized form.
 */
#include "mail/oauth_tokens.hpp"

#include <mutex>

#include <curl/curl.h>

#include "core/strict_json.hpp"
#include "mail/mail_errors.hpp"

namespace lomarin::mail {
namespace {

std::once_flag g_curl_once;

// The reply carries tokens: it grows in a buffer that is wiped whenever it moves.
size_t append_body(char* data, size_t size, size_t count, void* userdata) {
  auto* out = static_cast<WipedString*>(userdata);
  // Bounded: a token reply is a few kilobytes; a larger one is not a token reply.
  constexpr std::size_t kMaxReply = 1 << 20;
  // Returning fewer bytes than were offered makes curl abort with a write error. With the limit of
  // 1,048,576 bytes, a 4096-byte chunk that arrives when 1,046,000 are held ends the request, and
  // a 2xx status then becomes OAUTH_FAILED below.
  if (out->size() + size * count > kMaxReply) return 0;
  out->append(data, size * count);
  return size * count;
}

AppError oauth_failed() { return AppError::make(kOAuthFailed); }

// Reads the token reply; strings holding tokens are moved out of the parsed value,
// and what is left is overwritten by the caller.
Result<OAuthTokenReply> read_token_reply(Json& value) {
  if (!value.is_object()) return fail(oauth_failed());
  // Moves the string out of the parsed value rather than copying it. A missing key or a non-string
  // value gives nothing, and only access_token is required.
  auto take = [&](const char* key) -> std::optional<SecretText> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return SecretText(std::move(it->get_ref<std::string&>()));
  };
  auto access = take("access_token");
  if (!access) return fail(oauth_failed());
  OAuthTokenReply reply{std::move(*access), take("refresh_token"), take("id_token")};
  return reply;
}

}  // namespace

SecretForm::~SecretForm() {
  for (auto& [key, value] : pairs) cleanse_string(value);
}

Result<OAuthTokenReply> request_oauth_tokens(const OAuthSetup& setup, std::string_view token_endpoint,
                                             const SecretForm& form) {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const AppError unavailable = AppError::make(codes::kNetworkUnavailable);

  CURL* h = curl_easy_init();
  if (!h) return fail(unavailable);
  // Built right after the handle exists, so every later return frees the header list and the
  // handle and wipes the encoded body and the raw reply.
  struct Cleanup {
    CURL* h;
    curl_slist* headers = nullptr;
    WipedString body;
    WipedString received;
    ~Cleanup() {
      curl_slist_free_all(headers);
      curl_easy_cleanup(h);
      cleanse_string(body);
      cleanse_string(received);
    }
  } c{h, nullptr, {}, {}};
  form_encode_pairs_into(c.body, form.pairs);
  c.received.reserve(4096);

  c.headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  if (!c.headers) return fail(unavailable);
  const std::string url(token_endpoint);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its time-outs, as a program with several threads requires.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are not followed: the form holds secrets meant for this endpoint only.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(setup.token_timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (setup.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, setup.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, c.headers);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // Because the size is given, curl does not measure the body with strlen. curl keeps only the
  // pointer, so c.body must stay unchanged until curl_easy_perform returns.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c.body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, c.body.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &c.received);

  // No answer at all (status 0) is NETWORK_UNAVAILABLE. A 2xx head whose body failed is
  // OAUTH_FAILED. Any status outside 200 to 299 is MAIL_SIGN_IN_FAILED, whether or not the body
  // arrived. Only a complete 2xx reply reaches the JSON parse.
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    // An error status is known once the head has arrived, even when the body failed.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) return fail(unavailable);
    if (status >= 200 && status <= 299) return fail(oauth_failed());
  }
  if (status < 200 || status > 299) return fail(AppError::make(kMailSignInFailed));

  auto parsed = parse_strict_json(c.received);
  if (!parsed) return fail(oauth_failed());
  auto reply = read_token_reply(*parsed);
  // Wiped after the tokens were moved out, on success and failure alike. Cleanup wipes the raw
  // text it was parsed from.
  cleanse_json(*parsed);
  return reply;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // One lone character carries only 6 bits, too few for a byte. '=' padding is refused like any
  // other foreign character, so callers strip it first.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') {
      v = ch - 'A';
    } else if (ch >= 'a' && ch <= 'z') {
      v = ch - 'a' + 26;
    } else if (ch >= '0' && ch <= '9') {
      v = ch - '0' + 52;
    } else if (ch == '-') {
      v = 62;
    } else if (ch == '_') {
      v = 63;
    } else {
      return std::nullopt;
    }
    // Each time 8 or more bits are waiting, the top 8 become a byte, and bits left over at the end
    // are dropped. For "TQ": 19 and then 16 make 1232 with 12 bits, count drops to 4, and (1232 >>
    // 4) & 0xFF is 77, the byte 'M'.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::optional<std::string> id_token_email(std::string_view id_token) {
  const auto first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  // Only the middle segment, the claims, is decoded. Without a second dot, everything after the
  // first dot is taken as the payload.
  std::string_view payload = id_token.substr(first + 1);
  if (const auto next = payload.find('.'); next != std::string_view::npos) payload = payload.substr(0, next);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = base64url_decode(payload);
  if (!bytes) return std::nullopt;
  auto parsed = parse_strict_json(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& claims = *parsed;
  const Json* chosen = nullptr;
  // When "email" is present but not a string, the result is nothing; preferred_username is read
  // only when "email" is absent.
  if (auto it = claims.find("email"); it != claims.end()) {
    chosen = &*it;
  } else if (auto alt = claims.find("preferred_username"); alt != claims.end()) {
    chosen = &*alt;
  }
  if (!chosen || !chosen->is_string()) return std::nullopt;
  std::string address = chosen->get<std::string>();
  for (char& ch : address) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return address;
}

std::optional<OAuthSecret> parse_oauth_secret(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return std::nullopt;
  std::optional<OAuthSecret> out;
  // The refresh token is copied out, so the parsed value is wiped on every path once parsing has
  // succeeded. A provider name that oauth_provider_from_name does not know gives nothing.
  if (auto fields = record_fields(*parsed, {"provider", "refresh"})) {
    const Json* provider = (*fields)[0];
    const Json* refresh = (*fields)[1];
    if (provider && provider->is_string() && refresh && refresh->is_string()) {
      if (auto p = oauth_provider_from_name(provider->get_ref<const std::string&>())) {
        out.emplace(OAuthSecret{*p, SecretText::copy_of(refresh->get_ref<const std::string&>())});
      }
    }
  }
  cleanse_json(*parsed);
  return out;
}

SecretText serialize_oauth_secret(OAuthProvider provider, std::string_view refresh_token) {
  Json secret = Json::object();
  secret["provider"] = std::string(oauth_provider_name(provider));
  secret["refresh"] = std::string(refresh_token);
  // Indent -1 gives compact output. With replace, invalid UTF-8 becomes the replacement character
  // instead of making dump throw. The Json holds a plain copy of the token, so it is wiped right
  // after.
  SecretText text(secret.dump(-1, ' ', false, Json::error_handler_t::replace));
  cleanse_json(secret);
  return text;
}

Result<OAuthAccess> refresh_oauth_access(OAuthProvider provider, const OAuthSecret& secret) {
  const auto setup = oauth_setup();
  const auto& config = setup->client(provider);
  if (!config) return fail(AppError::make(kOAuthNotConfigured));
  SecretForm form;
  form.add("grant_type", "refresh_token");
  form.add("refresh_token", secret.refresh.view());
  form.add("client_id", config->client_id);
  if (config->client_secret) form.add("client_secret", *config->client_secret);
  auto reply = request_oauth_tokens(*setup, setup->endpoints(provider).token, form);
  if (!reply) return fail(std::move(reply).error());
  OAuthAccess access{std::move(reply->access_token), std::nullopt};
  // Without a new refresh token, new_secret stays empty and the caller keeps what it stored. A new
  // one is stored under the secret's own provider.
  if (reply->refresh_token) access.new_secret = serialize_oauth_secret(secret.provider, reply->refresh_token->view());
  return access;
}

}  // namespace lomarin::mail
