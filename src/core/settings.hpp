// The user's settings: the API server address, motion, keep-in-tray and the three
// notification switches, kept in "settings.json" and shared through one store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/api_base_url.hpp"
#include "core/app_error.hpp"
#include "core/command.hpp"
#include "core/strict_json.hpp"

namespace lomarin {

enum class Motion { System, Reduced };

struct Notifications {
  bool watch = true;
  bool canary = true;
  bool mail_security = true;
  bool operator==(const Notifications&) const = default;
};

struct Settings {
  std::string api_base_url;
  Motion motion = Motion::System;
  bool keep_in_tray = false;
  Notifications notifications;
  bool operator==(const Settings&) const = default;
};

// The built-in origin of the Lomarin service.
inline constexpr std::string_view kBuiltInApiOrigin = "https://api.lomarin.app";

Settings default_settings();

// Wire and file form, keys in declaration order ("apiBaseUrl", "motion",
// "keepInTray", "notifications" {"watch", "canary", "mailSecurity"}).
Json settings_to_json(const Settings& settings);
// The reading rules: object or positional array; "apiBaseUrl" and "motion"
// required; the address is not validated here. The error describes the mismatch.
Result<Settings, std::string> settings_from_json(const Json& value);
// The exact pretty form of "settings.json" (two-space indent, no final newline).
std::string settings_file_text(const Settings& settings);

class SettingsStore {
 public:
  SettingsStore(std::filesystem::path path, Settings initial);
  const std::filesystem::path& path() const { return path_; }
  Settings snapshot() const;
  void replace(Settings settings);

 private:
  std::filesystem::path path_;
  mutable std::shared_mutex mutex_;
  Settings value_;
};

// Never fails and never writes: anything wrong with the file gives the defaults.
std::shared_ptr<SettingsStore> load_settings(const std::filesystem::path& path);
Settings settings_snapshot(const SettingsStore& store);
// Validates, normalises the address, writes the file, then replaces the value.
Result<Settings> save_settings(SettingsStore& store, const Settings& settings);
ApiBaseUrl effective_api_base_url(const SettingsStore& store);

}  // namespace lomarin
