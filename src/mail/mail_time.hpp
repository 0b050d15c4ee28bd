// Times of the mailbox check: the RFC 3339 texts written into records and
// uploads, and the reading of a stored "lastScanAt".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lomarin::mail {

// YYYY-MM-DDTHH:MM:SS+00:00 in UTC, whole seconds. Years are kept within 0000 to
// 9999 (a time outside is written as the nearest end of that range).
std::string rfc3339_from_unix(std::int64_t unix_seconds);

// rfc3339_from_unix of the system's current time.
std::string now_rfc3339();

// The same instant in the vendor API's timestamp form, which allows no numeric
// offset: YYYY-MM-DDTHH:MM:SSZ. Used for the times of a findings upload.
std::string api_timestamp_from_unix(std::int64_t unix_seconds);
std::string now_api_timestamp();

// A point in time read from RFC 3339 text, as Unix seconds and nanoseconds.
struct UnixTime {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // 0 to 999,999,999
};

// A date, "T", "t" or a blank, a time with an optional fraction, then "Z", "z"
// or a numeric offset. Nothing for any other text or an impossible date or time.
std::optional<UnixTime> parse_rfc3339(std::string_view text);

UnixTime unix_time_of(std::chrono::system_clock::time_point when);

}  // namespace lomarin::mail
