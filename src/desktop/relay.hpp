// WireGuard connections through the service's relay servers: the key pair is made
// here, only the public key leaves, and the configuration file is written here
// with the private key that never did.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.hpp"
#include "desktop/pending_relay_keys.hpp"
#include "core/result.hpp"
#include "core/strict_json.hpp"

namespace lomarin {

struct PeerConfig {
  std::string public_key;
  std::string endpoint;
  std::vector<std::string> allowed_ips;
  std::uint16_t persistent_keepalive = 0;
};

struct RelayConfig {
  std::string address;
  std::vector<std::string> dns;
  PeerConfig peer;
};

// Decoders for the `config` argument (object by key, or array in key order;
// unknown keys ignored). The error is the reason for the argument-error text.
Result<PeerConfig, std::string> decode_peer_config(const Json& value);
Result<RelayConfig, std::string> decode_relay_config(const Json& value);

// Keeps ASCII letters, digits and "+-./:=_"; drops everything else.
std::string sanitize_config_value(std::string_view value);
std::vector<std::string> sanitize_config_list(const std::vector<std::string>& values);

// True when the file name of `destination` has the extension "conf" in any case.
bool has_conf_extension(const std::filesystem::path& destination);


struct PreparedRelayKey {
  std::string request_id;  // 22 characters
  std::string public_key;  // 44 characters
};

// Makes a key pair, keeps the private key in `pending` and returns the request
// id and the public key.
Result<PreparedRelayKey> relay_prepare_key(PendingRelayKeys& pending);

// The configuration file's text for `private_key` and `config`.
std::string relay_config_text(const RelayPrivateKey& private_key, const RelayConfig& config);

// Writes the configuration file for a prepared request. The key is taken out of
// `pending` before anything is written, so each request writes at most one file.
Result<void> relay_write_config(PendingRelayKeys& pending, const std::string& request_id, const RelayConfig& config,
                                const std::filesystem::path& destination);

// Whether the WireGuard tools are installed: `wg-quick` is found on PATH.
bool relay_wireguard_installed();

// Commands (all on the UI thread).
Reply cmd_relay_prepare_key(CommandCall& call, PendingRelayKeys& keys);
Reply cmd_relay_write_config(CommandCall& call, PendingRelayKeys& keys);
Reply cmd_relay_wireguard_installed(CommandCall& call);

}  // namespace lomarin
