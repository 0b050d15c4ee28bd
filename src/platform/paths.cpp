#include "platform/paths.hpp"

#include <cstdlib>

namespace lomarin::platform {
namespace {

std::optional<std::filesystem::path> from_env(const char* var, const char* home_suffix) {
  if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / home_suffix;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_data_home() { return from_env("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> user_config_home() { return from_env("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> app_data_dir() {
  auto base = user_data_home();
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> log_dir() {
  auto base = app_data_dir();
  if (!base) return std::nullopt;
  return *base / "logs";
}

}  // namespace lomarin::platform
