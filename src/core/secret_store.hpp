// The secure store: every secret the program keeps (refresh tokens, mailbox
// secrets) lives in the desktop's credential store, never in a file. Values longer
// than one entry can hold are kept in a chunked form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/secret_backend.hpp"

namespace lomarin {

class SettingsStore;
struct ApiBaseUrl;

inline constexpr std::string_view kSecretServiceName = "Lomarin";

class SecretStore {
 public:
  explicit SecretStore(std::shared_ptr<SecretBackend> backend,
                       std::string service = std::string(kSecretServiceName));

  Result<std::optional<std::string>> secret_get(std::string_view name);
  Result<void> secret_set(std::string_view name, std::string_view value);
  Result<void> secret_delete(std::string_view name);
  Result<std::optional<std::string>> read_chunked(std::string_view name);
  Result<void> write_chunked(std::string_view name, std::string_view value);
  Result<void> remove_chunked(std::string_view name);

 private:
  std::shared_ptr<SecretBackend> backend_;
  std::string service_;
};

// kind ":" host ":" port of the server address in force now.
std::string secret_entry_name(std::string_view kind, const SettingsStore& settings);
// The same for a server address taken earlier.
std::string secret_entry_name(std::string_view kind, const ApiBaseUrl& server);

// Logs "secure_store.error" {kind} at ERROR and returns SECURE_STORAGE_UNAVAILABLE.
AppError secure_store_error(SecretFailure failure);

}  // namespace lomarin
