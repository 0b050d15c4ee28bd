// The argument `input` of mail_connect and the normalisation of what the user
// typed: the IMAP server of the preset "imap" and the mailbox address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/secret_text.hpp"
#include "core/strict_json.hpp"

namespace lomarin::mail {

inline constexpr std::uint16_t kDefaultImapPort = 993;

struct ConnectInput {
  std::string provider;
  std::string address;
  std::string method;  // "app_password", "google" or "microsoft"
  std::optional<SecretText> password;
  std::optional<std::string> host;
  // An emptied port field arrives as 0; it is read as no port, like a missing one.
  std::optional<std::uint16_t> port;
};

// Object by key (unknown keys ignored, a repeated key refused) or the six values
// in order. A missing key and null both mean "not given". The error is the
// reason for the argument-error text.
Result<ConnectInput, std::string> decode_connect_input(const Json& value);

// Not empty, at least one ".", and only ASCII letters, digits, "-" and ".".
bool is_valid_imap_host(std::string_view text);

// White space removed at both ends, ASCII capitals made small. Used for the
// "imap" host and for the address.
std::string trim_and_lower_ascii(std::string_view text);

}  // namespace lomarin::mail
