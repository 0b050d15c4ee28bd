// The one error record of the native side: a machine-readable code and the inputs
// that were rejected; never a message. The page maps codes to texts.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace lomarin {

struct Issue {
  std::string path;
  std::string code;
  bool operator==(const Issue&) const = default;
};

struct AppError {
  std::string code;
  bool retryable = false;
  std::optional<std::uint64_t> retry_after_seconds;
  std::vector<Issue> issues;

  // AppError::new of the error model: the code, nothing else set.
  static AppError make(std::string code);
  // Shorthand for a validation failure naming one input.
  static AppError validation(std::string path, std::string issue_code);

  bool operator==(const AppError&) const = default;
};

// Shared codes.
namespace codes {
inline constexpr const char* kInternal = "INTERNAL";
inline constexpr const char* kNotFound = "NOT_FOUND";
inline constexpr const char* kForbidden = "FORBIDDEN";
inline constexpr const char* kValidationFailed = "VALIDATION_FAILED";
inline constexpr const char* kUnauthenticated = "UNAUTHENTICATED";
inline constexpr const char* kServiceUnavailable = "SERVICE_UNAVAILABLE";
inline constexpr const char* kNetworkUnavailable = "NETWORK_UNAVAILABLE";
inline constexpr const char* kSecureStorageUnavailable = "SECURE_STORAGE_UNAVAILABLE";
inline constexpr const char* kSaveFailed = "SAVE_FAILED";
inline constexpr const char* kBrowserNotFound = "BROWSER_NOT_FOUND";
inline constexpr const char* kExtensionMissing = "EXTENSION_MISSING";
}  // namespace codes

// The rejection value of a failed command: {"code","retryable"[,"retryAfterSeconds"][,"issues"]}.
nlohmann::ordered_json error_to_json(const AppError& error);

// What is known of a failed HTTP exchange once its own text has been dropped.
struct TransportFailure {
  bool timeout = false;  // the request time-out, or an OS "timed out", anywhere in the chain
  bool connect = false;  // the failure arose while the connection was being set up
};

// Logs "http.transport_error" {timeout, connect} at WARN and returns a retryable
// NETWORK_UNAVAILABLE.
AppError transport_error(const TransportFailure& failure);

// Diagnostic rendering, used only in fatal assertion messages and test output.
std::ostream& operator<<(std::ostream& os, const AppError& error);
std::ostream& operator<<(std::ostream& os, const Issue& issue);

}  // namespace lomarin
