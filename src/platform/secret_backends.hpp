// The credential store backends this program can run with.
#pragma once

#include <memory>

#include "core/secret_backend.hpp"

namespace lomarin::platform {

// The Secret Service over libsecret: one item per entry with the attributes
// service = the service name and entry = the entry name.
std::shared_ptr<SecretBackend> make_libsecret_backend();

// In memory, with the same limits; for tests and tools.
std::shared_ptr<SecretBackend> make_memory_secret_backend();

}  // namespace lomarin::platform
