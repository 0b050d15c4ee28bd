/*
 * Moves key bytes so that the source is wiped at once. Pending keys are kept in a mutex-guarded
 * map, where taking, replacing or clearing an entry wipes it.
 */
#include "desktop/pending_relay_keys.hpp"

#include <openssl/crypto.h>

namespace lomarin {

RelayPrivateKey::RelayPrivateKey(RelayPrivateKey&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }

RelayPrivateKey& RelayPrivateKey::operator=(RelayPrivateKey&& other) noexcept {
  if (this != &other) {
    // The old bytes are wiped before the new ones are copied in.
    wipe();
    bytes_ = other.bytes_;
    other.wipe();
  }
  return *this;
}

RelayPrivateKey::~RelayPrivateKey() { wipe(); }

void RelayPrivateKey::wipe() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

void PendingRelayKeys::insert(const std::string& request_id, RelayPrivateKey key) {
  std::lock_guard lock(mutex_);
  // The check comes before the id lookup, so with 17 keys pending even replacing an existing id
  // empties the map, leaving only the new key.
  if (keys_.size() >= kMaxPending) keys_.clear();  // each key wipes itself as it goes
  auto it = keys_.find(request_id);
  if (it != keys_.end()) {
    it->second = std::move(key);  // the old key is wiped by the assignment
  } else {
    keys_.emplace(request_id, std::move(key));
  }
}

std::optional<RelayPrivateKey> PendingRelayKeys::take(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  auto it = keys_.find(request_id);
  if (it == keys_.end()) return std::nullopt;
  // The moved-from entry is already zero when erase destroys it.
  std::optional<RelayPrivateKey> out(std::move(it->second));
  keys_.erase(it);
  return out;
}

std::size_t PendingRelayKeys::size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

}  // namespace lomarin
