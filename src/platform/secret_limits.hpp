// The limits every credential backend enforces, so that a value is refused or
// chunked the same way whichever store holds it.
#pragma once

#include <string_view>

#include "core/secret_backend.hpp"

namespace lomarin::platform {

// A service or entry name: valid UTF-8 without NUL (Invalid), at most 512
// characters counted as UTF-16 units (TooLong).
Result<void, SecretFailure> check_secret_name(std::string_view name);

// A value: valid UTF-8 (BadEncoding), at most 2560 bytes once encoded as UTF-16
// (TooLong).
Result<void, SecretFailure> check_secret_value(std::string_view value);

}  // namespace lomarin::platform
