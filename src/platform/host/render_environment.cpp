/*
 * Applies each listed variable only when it is unset, remembers the names it set, and unsets
 * exactly those on restore or destruction.
 */
#include "platform/host/render_environment.hpp"

#include <cstdlib>

namespace lomarin::platform::host {

ScopedEnvironment::ScopedEnvironment(std::span<const std::pair<std::string_view, std::string_view>> settings) {
  for (const auto& [name_view, value_view] : settings) {
    const std::string name(name_view);
    if (std::getenv(name.c_str()) != nullptr) continue;
    const std::string value(value_view);
    // With overwrite off, a successful setenv is still recorded; a failed one is left out, so
    // restore never touches it.
    if (::setenv(name.c_str(), value.c_str(), 0) == 0) set_.push_back(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() { restore(); }

void ScopedEnvironment::restore() {
  for (const std::string& name : set_) ::unsetenv(name.c_str());
  set_.clear();
}

}  // namespace lomarin::platform::host
