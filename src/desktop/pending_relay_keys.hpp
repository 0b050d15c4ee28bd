// Relay private keys made by relay_prepare_key and not yet written into a
// configuration file, by request id. Every key is overwritten with zeros when it
// leaves the map (taken, replaced, cleared) or when the map is destroyed.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lomarin {

// A 32-byte X25519 private key that wipes its bytes when destroyed or moved from.
class RelayPrivateKey {
 public:
  static constexpr std::size_t kSize = 32;

  RelayPrivateKey() { bytes_.fill(0); }
  explicit RelayPrivateKey(const std::array<unsigned char, kSize>& bytes) : bytes_(bytes) {}
  RelayPrivateKey(RelayPrivateKey&& other) noexcept;
  RelayPrivateKey& operator=(RelayPrivateKey&& other) noexcept;
  RelayPrivateKey(const RelayPrivateKey&) = delete;
  RelayPrivateKey& operator=(const RelayPrivateKey&) = delete;
  ~RelayPrivateKey();

  const unsigned char* data() const { return bytes_.data(); }
  unsigned char* data() { return bytes_.data(); }
  static constexpr std::size_t size() { return kSize; }
  void wipe();

 private:
  std::array<unsigned char, kSize> bytes_;
};

class PendingRelayKeys {
 public:
  // The map keeps at most this many keys: adding one more empties it first.
  static constexpr std::size_t kMaxPending = 17;

  // Stores `key` under `request_id`. When 17 or more keys are pending, every one
  // of them is discarded first. A key already stored under the id is replaced.
  void insert(const std::string& request_id, RelayPrivateKey key);
  // Takes the key stored under `request_id` out of the map.
  std::optional<RelayPrivateKey> take(const std::string& request_id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, RelayPrivateKey> keys_;
};

}  // namespace lomarin
