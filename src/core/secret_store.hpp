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
  // Removes every entry whose name starts with `prefix`, whatever wrote it: whole
  // values and the pieces of chunked ones alike, each piece before its header.
  // One that cannot be removed does not stop the others (its header stays with it);
  // the first error is returned.
  Result<void> remove_all_starting_with(std::string_view prefix);

 private:
  // Whether the entry exists; an ambiguous one (two items) exists.
  Result<bool> entry_present(std::string_view name);
  // Deletes the chunks of one generation from `first` on. Up to the known count a
  // chunk is deleted outright; beyond it each chunk is probed first and the walk
  // stops at the first missing one.
  Result<void> delete_chunks(std::string_view name, char generation, unsigned first,
                             std::optional<unsigned> known_count);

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
