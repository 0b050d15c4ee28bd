#include "platform/secret_backend_memory.hpp"

#include "platform/secret_limits.hpp"

namespace lomarin::platform {

Result<std::optional<std::string>, SecretFailure> MemorySecretBackend::read(std::string_view service,
                                                                            std::string_view name) {
  LOMARIN_TRY(check_secret_name(service));
  LOMARIN_TRY(check_secret_name(name));
  std::lock_guard lock(mutex_);
  auto it = entries_.find({std::string(service), std::string(name)});
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Result<void, SecretFailure> MemorySecretBackend::write(std::string_view service, std::string_view name,
                                                       std::string_view value) {
  LOMARIN_TRY(check_secret_name(service));
  LOMARIN_TRY(check_secret_name(name));
  LOMARIN_TRY(check_secret_value(value));
  std::lock_guard lock(mutex_);
  entries_[{std::string(service), std::string(name)}] = std::string(value);
  return {};
}

Result<void, SecretFailure> MemorySecretBackend::remove(std::string_view service, std::string_view name) {
  LOMARIN_TRY(check_secret_name(service));
  LOMARIN_TRY(check_secret_name(name));
  std::lock_guard lock(mutex_);
  entries_.erase({std::string(service), std::string(name)});
  return {};
}

std::vector<std::string> MemorySecretBackend::names(std::string_view service) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, value] : entries_) {
    if (key.first == service) out.push_back(key.second);
  }
  return out;
}

Result<std::vector<std::string>, SecretFailure> MemorySecretBackend::entry_names(std::string_view service) {
  LOMARIN_TRY(check_secret_name(service));
  return names(service);
}

std::shared_ptr<SecretBackend> make_memory_secret_backend() { return std::make_shared<MemorySecretBackend>(); }

}  // namespace lomarin::platform
