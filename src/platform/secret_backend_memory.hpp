// A credential backend kept in memory, with the same limits as the real ones.
// For tests and tools; nothing outlives the object.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/secret_backends.hpp"

namespace lomarin::platform {

class MemorySecretBackend : public SecretBackend {
 public:
  Result<std::optional<std::string>, SecretFailure> read(std::string_view service, std::string_view name) override;
  Result<void, SecretFailure> write(std::string_view service, std::string_view name, std::string_view value) override;
  Result<void, SecretFailure> remove(std::string_view service, std::string_view name) override;
  Result<std::vector<std::string>, SecretFailure> entry_names(std::string_view service) override;

  // The entry names held for `service`, in ascending order.
  std::vector<std::string> names(std::string_view service) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace lomarin::platform
