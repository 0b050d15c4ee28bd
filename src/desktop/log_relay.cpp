/*
 * Screens what the page asks to log. Event names must match a narrow pattern, and field objects
 * are sorted, stripped of sensitive names and nested values, shortened and capped. cmd_log_event
 * then hands the fields to the logger as one JSON string under "fields", with the page's level
 * picking the log level and target. cmd_open_log_folder creates the log folder before asking the
 * file manager to open it.
 */
#include "desktop/log_relay.hpp"

#include <algorithm>
#include <map>

#include "core/log.hpp"
#include "platform/desktop_open.hpp"
#include "platform/paths.hpp"

namespace lomarin::log {
namespace {

constexpr std::size_t kMaxKeptFields = 20;
constexpr std::size_t kMaxStringChars = 200;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The first `max_chars` Unicode characters of valid UTF-8 text.
std::string cut_characters(const std::string& text, std::size_t max_chars) {
  std::size_t chars = 0, i = 0;
  while (i < text.size() && chars < max_chars) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte alone, so one ASCII letter followed by a 3-byte
    // character counts as 2 characters over 4 bytes.
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    i += len;
    ++chars;
  }
  // When the last lead byte promises more bytes than remain, i runs past the end, and min keeps
  // the cut inside the text.
  return text.substr(0, std::min(i, text.size()));
}

}  // namespace

bool is_sensitive_field_name(std::string_view key) {
  // "AccessToken" and "ACCESSTOKEN" both match "accesstoken", but "access_token" matches no name.
  auto lower = ascii_lower(key);
  return std::find(sensitive_field_names.begin(), sensitive_field_names.end(), lower) != sensitive_field_names.end();
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  });
}

std::string filter_relayed_fields(const Json& fields) {
  // std::map orders keys by bytes, as sent.
  std::map<std::string, const Json*> sorted;
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) sorted.emplace(key, &value);
  }
  nlohmann::json kept = nlohmann::json::object();  // written with sorted keys
  for (const auto& [key, value] : sorted) {
    // The cap counts kept entries only, so skipped fields take none of the 20 places. With 25
    // plain fields, the first 20 in key order are kept.
    if (kept.size() >= kMaxKeptFields) break;
    if (is_sensitive_field_name(key)) continue;
    if (value->is_array() || value->is_object()) continue;
    if (value->is_string()) {
      kept[key] = cut_characters(value->get<std::string>(), kMaxStringChars);
    } else {
      kept[key] = *value;
    }
  }
  return kept.dump();
}

}  // namespace lomarin::log

namespace lomarin {

Reply cmd_log_event(CommandCall& call) {
  auto level = call.text("level");
  if (!level) return Reply::text(level.error());
  auto event = call.text("event");
  if (!event) return Reply::text(event.error());
  auto fields = call.optional_object("fields");
  if (!fields) return Reply::text(fields.error());

  // A name that fails the pattern is dropped silently and still answered with success.
  if (!log::is_valid_event_name(*event)) return Reply::success(nullptr);
  std::string filtered = log::filter_relayed_fields(fields->value_or(Json::object()));

  // Any level other than the three named ones is logged at Info under "lomarin.ui".
  log::Level lvl = log::Level::Info;
  std::string_view target = "lomarin.ui";
  if (*level == "error") {
    lvl = log::Level::Error;
  } else if (*level == "warn") {
    lvl = log::Level::Warn;
  } else if (*level == "security") {
    lvl = log::Level::Warn;
    target = "security";
  }
  Json out = Json::object();
  out["fields"] = filtered;
  log::event(lvl, target, *event, out);
  return Reply::success(nullptr);
}

Reply cmd_open_log_folder(CommandCall&) {
  auto folder = platform::log_dir();
  if (!folder) return Reply::error(AppError::make(codes::kInternal));
  std::error_code ec;
  // Created first, so that a folder with nothing logged yet can still be opened.
  std::filesystem::create_directories(*folder, ec);
  if (ec) return Reply::error(AppError::make(codes::kInternal));
  if (!platform::open_folder(*folder)) {
    return Reply::error(AppError::make(codes::kInternal));
  }
  return Reply::success(nullptr);
}

}  // namespace lomarin
