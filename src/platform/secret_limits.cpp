#include "platform/secret_limits.hpp"

#include "core/utf16_text.hpp"

namespace lomarin::platform {

Result<void, SecretFailure> check_secret_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return fail(SecretFailure::Invalid);
  auto units = utf16_length(name);
  if (!units) return fail(SecretFailure::Invalid);
  if (*units > kMaxSecretNameChars) return fail(SecretFailure::TooLong);
  return {};
}

Result<void, SecretFailure> check_secret_value(std::string_view value) {
  auto units = utf16_length(value);
  if (!units) return fail(SecretFailure::BadEncoding);
  if (*units * 2 > kMaxSecretValueUtf16Bytes) return fail(SecretFailure::TooLong);
  return {};
}

}  // namespace lomarin::platform
