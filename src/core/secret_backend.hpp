// The desktop's credential store as the secure store sees it: plain entries keyed
// by (service, entry name), values as text. Enforces the same limits as the
// credential store the program was first written for, so that long values are
// always chunked the same way.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace lomarin {

enum class SecretFailure {
  PlatformFailure,  // any other failure of the store
  NoStorageAccess,  // no store reachable (no Secret Service on the session bus, locked)
  NoEntry,          // the entry does not exist where it must
  BadEncoding,      // a stored value is not valid text
  TooLong,          // a name above 512 characters or a value above 2560 bytes as UTF-16
  Invalid,          // a name or attribute the store does not accept
  Ambiguous,        // more than one entry matches
};

inline constexpr std::size_t kMaxSecretValueUtf16Bytes = 2560;
inline constexpr std::size_t kMaxSecretNameChars = 512;

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The value, or none when there is no such entry.
  virtual Result<std::optional<std::string>, SecretFailure> read(std::string_view service, std::string_view name) = 0;
  // Creates or replaces the entry.
  virtual Result<void, SecretFailure> write(std::string_view service, std::string_view name,
                                            std::string_view value) = 0;
  // Deletes the entry; a missing entry is success.
  virtual Result<void, SecretFailure> remove(std::string_view service, std::string_view name) = 0;
  // The names of every entry stored for `service`, each once, in no particular
  // order; values are not read, so a locked store still lists what it holds.
  virtual Result<std::vector<std::string>, SecretFailure> entry_names(std::string_view service) = 0;
};

}  // namespace lomarin
