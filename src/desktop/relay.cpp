/*
 * Makes an X25519 key pair for a relay, keeps the private half pending under a random request id,
 * and later turns the page's JSON configuration into a WireGuard config file holding that key.
 * relay_prepare_key stores the key in PendingRelayKeys. relay_write_config, called afterwards with
 * the same id, takes the key out, writes the text to an owner-only file and wipes its copies.
 * Every config value passes through sanitize_config_value before it reaches the text, and decode
 * errors come back as plain strings for the call's argument error.
 */
#include "desktop/relay.hpp"

#include "core/base64.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>

#include "core/base64.hpp"
#include "platform/executables.hpp"
#include "core/files.hpp"

namespace lomarin {
namespace {

Result<std::string, std::string> decode_string(const Json* v, std::string_view field) {
  if (!v) return fail("missing field `" + std::string(field) + "`");
  // describe_json_type names the JSON type actually found.
  if (!v->is_string()) return fail("invalid type: " + describe_json_type(*v) + ", expected a string");
  return v->get<std::string>();
}

Result<std::vector<std::string>, std::string> decode_string_list(const Json* v, std::string_view field) {
  if (!v) return fail("missing field `" + std::string(field) + "`");
  if (!v->is_array()) return fail("invalid type: " + describe_json_type(*v) + ", expected a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) return fail("invalid type: " + describe_json_type(item) + ", expected a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::uint16_t, std::string> decode_u16(const Json* v, std::string_view field) {
  if (!v) return fail("missing field `" + std::string(field) + "`");
  if (v->is_number_unsigned()) {
    // Values parsed as non-negative integers land here: 25 passes, while 70000 gets an invalid
    // value message.
    if (v->get<std::uint64_t>() <= 65535) return static_cast<std::uint16_t>(v->get<std::uint64_t>());
    return fail("invalid value: " + describe_json_type(*v) + ", expected u16");
  }
  // Negative integers reach this branch and are refused. Floats such as 25.0 fall through to the
  // invalid type message.
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    if (n >= 0 && n <= 65535) return static_cast<std::uint16_t>(n);
    return fail("invalid value: " + describe_json_type(*v) + ", expected u16");
  }
  return fail("invalid type: " + describe_json_type(*v) + ", expected u16");
}

// Returns the field's error from the enclosing function at once, so decoding stops at the first
// bad field.
#define RELAY_TRY_FIELD(target, expr)                 \
  do {                                                \
    auto relay_field_ = (expr);                       \
    if (!relay_field_) return fail(std::move(relay_field_).error()); \
    target = std::move(relay_field_).value();         \
  } while (0)

bool is_config_char(char c) {
  // Only these characters survive in config values. Newlines, spaces, brackets and "#" are among
  // those removed.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '=' || c == '_';
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(", ");
    out.append(items[i]);
  }
  return out;
}

// Fills `out` from the system random source.
bool system_random(unsigned char* out, std::size_t size) {
  while (size > 0) {
    // getrandom may fill fewer bytes than asked, so the loop continues from where it stopped. An
    // interrupted call is retried; any other error fails.
    ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

}  // namespace

Result<PeerConfig, std::string> decode_peer_config(const Json& value) {
  // f holds one pointer per listed name, in that order, and the pointer is null when the name is
  // absent.
  auto fields = record_fields(value, {"publicKey", "endpoint", "allowedIps", "persistentKeepalive"});
  if (!fields) return fail(std::move(fields).error());
  const auto& f = *fields;
  PeerConfig out;
  RELAY_TRY_FIELD(out.public_key, decode_string(f[0], "publicKey"));
  RELAY_TRY_FIELD(out.endpoint, decode_string(f[1], "endpoint"));
  RELAY_TRY_FIELD(out.allowed_ips, decode_string_list(f[2], "allowedIps"));
  RELAY_TRY_FIELD(out.persistent_keepalive, decode_u16(f[3], "persistentKeepalive"));
  return out;
}

Result<RelayConfig, std::string> decode_relay_config(const Json& value) {
  auto fields = record_fields(value, {"address", "dns", "peer"});
  if (!fields) return fail(std::move(fields).error());
  const auto& f = *fields;
  RelayConfig out;
  RELAY_TRY_FIELD(out.address, decode_string(f[0], "address"));
  RELAY_TRY_FIELD(out.dns, decode_string_list(f[1], "dns"));
  // Checked here because decode_peer_config takes a reference, not a pointer.
  if (!f[2]) return fail(std::string("missing field `peer`"));
  RELAY_TRY_FIELD(out.peer, decode_peer_config(*f[2]));
  return out;
}

std::string sanitize_config_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (is_config_char(c)) out.push_back(c);
  }
  return out;
}

std::vector<std::string> sanitize_config_list(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(sanitize_config_value(v));
  return out;
}

bool has_conf_extension(const std::filesystem::path& destination) {
  const std::string name = destination.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  auto dot = name.rfind('.');
  // A dot at position 0 leaves no stem, so ".conf" is refused. "wg0.CONF" passes, but "a.conf.bak"
  // does not.
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.size() != 4) return false;
  constexpr std::string_view conf = "conf";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != conf[i]) return false;
  }
  return true;
}

Result<PreparedRelayKey> relay_prepare_key(PendingRelayKeys& pending) {
  RelayPrivateKey key;
  // On any failure below, the key's destructor wipes it and nothing is stored.
  if (!system_random(key.data(), key.size())) return fail(AppError::make(codes::kInternal));

  // OpenSSL clamps the scalar as X25519 prescribes when it derives the public key.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
  if (!pkey) return fail(AppError::make(codes::kInternal));
  unsigned char public_key[32];
  std::size_t public_len = sizeof public_key;
  if (EVP_PKEY_get_raw_public_key(pkey.get(), public_key, &public_len) != 1 || public_len != sizeof public_key) {
    return fail(AppError::make(codes::kInternal));
  }
  pkey.reset();  // EVP_PKEY_free wipes its copy of the private key

  unsigned char id_bytes[16];
  // 16 random bytes give a 22-character unpadded base64url id, and the 32-byte public key gives 44
  // characters of standard base64.
  if (RAND_bytes(id_bytes, sizeof id_bytes) != 1) return fail(AppError::make(codes::kInternal));

  PreparedRelayKey out{base64_url_unpadded(id_bytes, sizeof id_bytes),
                       base64_standard(public_key, sizeof public_key)};
  // The key is stored only after every other step has succeeded, so a failed call leaves the
  // pending map untouched.
  pending.insert(out.request_id, std::move(key));  // `key` is wiped by the move
  return out;
}

std::string relay_config_text(const RelayPrivateKey& private_key, const RelayConfig& config) {
  std::string head = "[Interface]\nPrivateKey = ";
  std::string rest = "\nAddress = " + sanitize_config_value(config.address) + "\n";
  if (!config.dns.empty()) rest += "DNS = " + join(sanitize_config_list(config.dns)) + "\n";
  rest += "\n[Peer]\n";
  rest += "PublicKey = " + sanitize_config_value(config.peer.public_key) + "\n";
  rest += "AllowedIPs = " + join(sanitize_config_list(config.peer.allowed_ips)) + "\n";
  rest += "Endpoint = " + sanitize_config_value(config.peer.endpoint) + "\n";
  // A keepalive of 0 leaves this line out, just as an empty DNS list leaves out the DNS line.
  if (config.peer.persistent_keepalive != 0) {
    rest += "PersistentKeepalive = " + std::to_string(config.peer.persistent_keepalive) + "\n";
  }

  // The key goes straight into a buffer that never grows, so no stray copy of it
  // is left behind in a released allocation; the caller wipes the result.
  std::string encoded = base64_standard(private_key.data(), private_key.size());
  std::string text;
  // The exact size is reserved, so the three appends fit without a reallocation.
  text.reserve(head.size() + encoded.size() + rest.size());
  text.append(head).append(encoded).append(rest);
  OPENSSL_cleanse(encoded.data(), encoded.size());
  return text;
}

Result<void> relay_write_config(PendingRelayKeys& pending, const std::string& request_id, const RelayConfig& config,
                                const std::filesystem::path& destination) {
  // The extension is checked before the key is taken, so a bad destination leaves the key pending
  // for another try.
  if (!has_conf_extension(destination)) {
    return fail(AppError::validation("destination", "must_be_conf"));
  }
  std::optional<RelayPrivateKey> key = pending.take(request_id);
  // Once taken, the key is gone whatever the write does, so a second call with the same id gets
  // NOT_FOUND.
  if (!key) return fail(AppError::make(codes::kNotFound));

  std::string text = relay_config_text(*key, config);
  // Wipes the key as soon as the text holds it.
  key.reset();
  // The file holds a private key: only its owner may read it.
  auto written = replace_file(destination, text, NewFileMode::OwnerOnly, TargetLink::Follow);
  // Wiped whether or not the write succeeded.
  OPENSSL_cleanse(text.data(), text.size());
  if (!written) return fail(AppError::make(codes::kInternal));
  return {};
}

// Only looks for wg-quick on PATH.
bool relay_wireguard_installed() { return platform::find_on_path("wg-quick").has_value(); }

Reply cmd_relay_prepare_key(CommandCall&, PendingRelayKeys& keys) {
  auto prepared = relay_prepare_key(keys);
  if (!prepared) return Reply::error(prepared.error());
  Json out = Json::object();
  out["requestId"] = prepared->request_id;
  out["publicKey"] = prepared->public_key;
  return Reply::success(std::move(out));
}

Reply cmd_relay_write_config(CommandCall& call, PendingRelayKeys& keys) {
  auto request_id = call.text("requestId");
  if (!request_id) return Reply::text(request_id.error());
  auto config_value = call.required("config");
  if (!config_value) return Reply::text(config_value.error());
  auto config = decode_relay_config(**config_value);
  // The decode message is wrapped with the "config" argument name.
  if (!config) return Reply::text(call.arg_error("config", config.error()));
  auto destination = call.text("destination");
  if (!destination) return Reply::text(destination.error());
  // Arguments are checked in the order requestId, config, destination, and the first bad one is
  // answered.
  return Reply::from(relay_write_config(keys, *request_id, *config, *destination));
}

Reply cmd_relay_wireguard_installed(CommandCall&) { return Reply::success(relay_wireguard_installed()); }

}  // namespace lomarin
