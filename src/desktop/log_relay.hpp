// The page's door to the log: log_event keeps only small, non-personal fields, and
// open_log_folder shows the log folder in the file manager.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/command.hpp"

namespace lomarin::log {

// Field names the relay drops, compared after ASCII lower-casing, as whole names.
inline constexpr std::array<std::string_view, 15> sensitive_field_names = {
    "password", "token",  "accesstoken", "refreshtoken", "authorization", "cookie", "privatekey", "secret",
    "fingerprint", "email", "handle", "label", "details", "evidence", "body"};

bool is_sensitive_field_name(std::string_view key);
// 1 to 64 characters of a-z, 0-9, "_" and ".".
bool is_valid_event_name(std::string_view name);
// The filtered fields as compact JSON text with keys in ascending byte order:
// sensitive names, arrays and objects skipped; strings cut to 200 characters;
// at most 20 entries kept.
std::string filter_relayed_fields(const Json& fields);

}  // namespace lomarin::log

namespace lomarin {

Reply cmd_log_event(CommandCall& call);
Reply cmd_open_log_folder(CommandCall& call);

}  // namespace lomarin
