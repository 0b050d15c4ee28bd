#include "core/settings.hpp"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "core/files.hpp"

namespace lomarin {
namespace {

constexpr std::string_view kMotionSystem = "system";
constexpr std::string_view kMotionReduced = "reduced";

std::string_view motion_name(Motion motion) { return motion == Motion::Reduced ? kMotionReduced : kMotionSystem; }

std::string wrong_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_type(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// A boolean field: absent keeps `fallback`; anything but a boolean is an error.
Result<bool, std::string> read_bool(const Json* value, std::string_view key, std::optional<bool> fallback) {
  if (!value) {
    if (fallback) return *fallback;
    return fail(missing_field(key));
  }
  if (!value->is_boolean()) return fail(wrong_type(*value, "a boolean"));
  return value->get<bool>();
}

Result<Notifications, std::string> notifications_from_json(const Json& value) {
  auto fields = record_fields(value, {"watch", "canary", "mailSecurity"});
  if (!fields) return fail(std::move(fields).error());
  Notifications out;
  auto watch = read_bool((*fields)[0], "watch", std::nullopt);
  if (!watch) return fail(std::move(watch).error());
  auto canary = read_bool((*fields)[1], "canary", std::nullopt);
  if (!canary) return fail(std::move(canary).error());
  auto mail_security = read_bool((*fields)[2], "mailSecurity", std::nullopt);
  if (!mail_security) return fail(std::move(mail_security).error());
  out.watch = *watch;
  out.canary = *canary;
  out.mail_security = *mail_security;
  return out;
}

// "settings.json" is a few hundred bytes; anything near this size is not ours.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

}  // namespace

Settings default_settings() {
  Settings s;
  s.api_base_url = std::string(kBuiltInApiOrigin);
  return s;
}

Json settings_to_json(const Settings& settings) {
  Json notifications = Json::object();
  notifications["watch"] = settings.notifications.watch;
  notifications["canary"] = settings.notifications.canary;
  notifications["mailSecurity"] = settings.notifications.mail_security;
  Json out = Json::object();
  out["apiBaseUrl"] = settings.api_base_url;
  out["motion"] = motion_name(settings.motion);
  out["keepInTray"] = settings.keep_in_tray;
  out["notifications"] = std::move(notifications);
  return out;
}

Result<Settings, std::string> settings_from_json(const Json& value) {
  auto fields = record_fields(value, {"apiBaseUrl", "motion", "keepInTray", "notifications"});
  if (!fields) return fail(std::move(fields).error());
  const Json* api_base_url = (*fields)[0];
  const Json* motion = (*fields)[1];
  const Json* keep_in_tray = (*fields)[2];
  const Json* notifications = (*fields)[3];

  Settings out = default_settings();
  if (!api_base_url) return fail(missing_field("apiBaseUrl"));
  if (!api_base_url->is_string()) return fail(wrong_type(*api_base_url, "a string"));
  out.api_base_url = api_base_url->get<std::string>();

  if (!motion) return fail(missing_field("motion"));
  if (!motion->is_string()) return fail(wrong_type(*motion, "`system` or `reduced`"));
  const auto& motion_text = motion->get_ref<const std::string&>();
  if (motion_text == kMotionSystem) {
    out.motion = Motion::System;
  } else if (motion_text == kMotionReduced) {
    out.motion = Motion::Reduced;
  } else {
    return fail("unknown variant " + motion->dump(-1, ' ', false, Json::error_handler_t::replace) +
                ", expected `system` or `reduced`");
  }

  auto keep = read_bool(keep_in_tray, "keepInTray", false);
  if (!keep) return fail(std::move(keep).error());
  out.keep_in_tray = *keep;

  if (notifications) {
    auto n = notifications_from_json(*notifications);
    if (!n) return fail(std::move(n).error());
    out.notifications = *n;
  }
  return out;
}

std::string settings_file_text(const Settings& settings) {
  return settings_to_json(settings).dump(2, ' ', false, Json::error_handler_t::replace);
}

SettingsStore::SettingsStore(std::filesystem::path path, Settings initial)
    : path_(std::move(path)), value_(std::move(initial)) {}

Settings SettingsStore::snapshot() const {
  std::shared_lock lock(mutex_);
  return value_;
}

void SettingsStore::replace(Settings settings) {
  std::unique_lock lock(mutex_);
  value_ = std::move(settings);
}

std::shared_ptr<SettingsStore> load_settings(const std::filesystem::path& path) {
  auto read = [&]() -> std::optional<Settings> {
    auto text = read_file_bounded(path, kMaxSettingsBytes);
    if (!text) return std::nullopt;
    // A byte-order mark is not JSON white space.
    if (text->starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto json = parse_strict_json(*text);
    if (!json) return std::nullopt;
    auto settings = settings_from_json(*json);
    if (!settings) return std::nullopt;
    if (!validate_api_base_url(settings->api_base_url)) return std::nullopt;
    return std::move(settings).value();
  };
  return std::make_shared<SettingsStore>(path, read().value_or(default_settings()));
}

Settings settings_snapshot(const SettingsStore& store) { return store.snapshot(); }

Result<Settings> save_settings(SettingsStore& store, const Settings& settings) {
  auto address = validate_api_base_url(settings.api_base_url);
  if (!address) return fail(std::move(address).error());

  Settings saved = settings;
  saved.api_base_url = address->href();
  while (!saved.api_base_url.empty() && saved.api_base_url.back() == '/') saved.api_base_url.pop_back();

  const auto& path = store.path();
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(AppError::make(codes::kInternal));
  }
  if (!replace_file(path, settings_file_text(saved), NewFileMode::Usual, TargetLink::Replace)) {
    return fail(AppError::make(codes::kInternal));
  }

  store.replace(saved);
  return saved;
}

ApiBaseUrl effective_api_base_url(const SettingsStore& store) {
  auto stored = validate_api_base_url(store.snapshot().api_base_url);
  if (stored) return std::move(stored).value();
  auto built_in = validate_api_base_url(kBuiltInApiOrigin);
  if (!built_in) {
    std::cerr << "default API URL is valid: " << built_in.error() << std::endl;
    std::abort();
  }
  return std::move(built_in).value();
}

}  // namespace lomarin
