/*
 * Converts between Unix seconds and RFC 3339 text in UTC using integer civil-calendar arithmetic,
 * with no time zone library. days_from_civil and civil_from_days map a proleptic Gregorian date to
 * and from a day count. The formatters split seconds into a day and a second of that day. The
 * parser reads and checks every field, then feeds them to days_from_civil. unix_time_of turns a
 * system_clock time point into floored seconds plus nanoseconds, which the now_ functions format.
 */
#include "mail/mail_time.hpp"

#include <algorithm>
#include <cstdio>

namespace lomarin::mail {
namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the previous year and a leap
  // day falls at its end; m + 9 makes them months 10 and 11, and m - 3 makes March month 0.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years, so yoe stays within 0
  // to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Example: the epoch day gives y 1969, era 4, yoe 369, doy 306, doe 135080 and a result of 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Mirrors days_from_civil with the same shift and March-based year, which y += m <= 2 undoes at
  // the end.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12 to index kDays; parse_rfc3339 checks the month first, through the
  // short-circuit of its condition.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // On failure pos is left unchanged, but out may already hold a partial value.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string rfc3339_from_unix(std::int64_t unix_seconds) {
  const std::int64_t lowest = days_from_civil(0, 1, 1) * 86400;
  const std::int64_t highest = days_from_civil(9999, 12, 31) * 86400 + 86399;
  // Clamping keeps the year four digits wide, so the text has the fixed length that
  // api_timestamp_from_unix relies on.
  const std::int64_t t = std::clamp(unix_seconds, lowest, highest);
  std::int64_t days = t / 86400;
  std::int64_t rest = t % 86400;
  // Division truncates toward zero: t = -1 gives days 0 and rest -1, corrected here to days -1 and
  // rest 86399, the last second of the day before the epoch.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", static_cast<int>(y), m, d,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buf;
}

UnixTime unix_time_of(std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  std::int64_t s = ns / 1000000000;
  std::int64_t frac = ns % 1000000000;
  // The same floor correction: -1 ns becomes seconds -1 and frac 999999999.
  if (frac < 0) {
    frac += 1000000000;
    --s;
  }
  return UnixTime{s, static_cast<std::int32_t>(frac)};
}

std::string api_timestamp_from_unix(std::int64_t unix_seconds) {
  std::string text = rfc3339_from_unix(unix_seconds);
  // The trailing +00:00 is always the last six characters of the fixed format.
  text.replace(text.size() - 6, 6, "Z");
  return text;
}

std::string now_api_timestamp() {
  return api_timestamp_from_unix(unix_time_of(std::chrono::system_clock::now()).seconds);
}

std::string now_rfc3339() { return rfc3339_from_unix(unix_time_of(std::chrono::system_clock::now()).seconds); }

std::optional<UnixTime> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, second)) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // Each digit is weighted by a falling power of ten, so .25 adds 200000000 and then 50000000.
    // After nine digits scale reaches 0, so longer fractions are accepted but their extra digits
    // add nothing.
    std::int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // A zone designator is required; text that ends after the seconds or fraction is rejected.
  if (pos >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  // Any text after the zone rejects the whole string.
  if (pos != s.size()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month)) {
    return std::nullopt;
  }
  // A leap second (:60) is read as the last second of its minute plus one.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // The offset is subtracted to reach UTC, so 10:00:00+02:00 becomes 08:00:00 UTC.
  const std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second - static_cast<std::int64_t>(offset_minutes) * 60;
  return UnixTime{seconds, static_cast<std::int32_t>(nanos)};
}

}  // namespace lomarin::mail
