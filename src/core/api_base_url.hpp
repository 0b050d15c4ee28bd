// The server address: the rules an API server address must meet, and its parsed
// form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace lomarin {

// A validated server address: an origin whose path is "/".
struct ApiBaseUrl {
  std::string scheme;              // "https" or "http"
  std::string host;                // lower case; IPv6 in brackets
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  // scheme "://" host [":" port]
  std::string origin() const;
  // origin() + "/"
  std::string href() const;
  // The explicit port, else the scheme's default (443, 80).
  std::uint16_t port_or_default() const;
  bool operator==(const ApiBaseUrl&) const = default;
};

// The address parsed and held to the rules, or VALIDATION_FAILED with the one issue
// {path "apiBaseUrl", code "invalid_server_address"}.
Result<ApiBaseUrl> validate_api_base_url(std::string_view text);

}  // namespace lomarin
