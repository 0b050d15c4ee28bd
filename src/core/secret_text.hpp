// A string that holds a secret (a password, a second-factor code) and overwrites
// its bytes with zeros when it is released, whatever path the holder leaves by.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <openssl/crypto.h>

#include "core/strict_json.hpp"

namespace lomarin {

template <class String>
inline void cleanse_string(String& s) {
  // The whole buffer, including any spare capacity a shorter value left behind.
  if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

// Overwrites every string (keys excepted) inside a JSON value.
inline void cleanse_json(Json& value) {
  if (value.is_string()) {
    cleanse_string(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) cleanse_json(item);
  }
}

class SecretText {
 public:
  SecretText() = default;
  // Takes the caller's string and wipes what the move leaves in it: a short value
  // lives inside the string object itself, so the move copies its bytes rather
  // than handing over a buffer.
  explicit SecretText(std::string&& value) : value_(std::move(value)) { cleanse_string(value); }
  // A copy would leave the caller's bytes where only the caller can wipe them: say
  // so with copy_of.
  SecretText(const std::string&) = delete;
  // A copy made straight into one buffer of the exact size (no growth, no temporary).
  static SecretText copy_of(std::string_view value) {
    SecretText out;
    out.value_.reserve(value.size());
    out.value_.append(value);
    return out;
  }
  ~SecretText() { cleanse_string(value_); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept : value_(std::move(other.value_)) { cleanse_string(other.value_); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      cleanse_string(value_);
      value_ = std::move(other.value_);
      cleanse_string(other.value_);
    }
    return *this;
  }

  const std::string& str() const { return value_; }
  std::string_view view() const { return value_; }

 private:
  std::string value_;
};

}  // namespace lomarin
