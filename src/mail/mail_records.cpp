#include "mail/mail_records.hpp"

#include <cerrno>
#include <ctime>
#include <system_error>

#include "core/app_error.hpp"
#include "core/files.hpp"

namespace lomarin::mail {
namespace {

// "mail.json" holds a handful of small records; anything larger is not ours.
constexpr std::size_t kMaxFileBytes = 16u << 20;

std::string type_error(std::string_view key, const Json& value, std::string_view expected) {
  return "`" + std::string(key) + "`: invalid type: " + describe_json_type(value) + ", expected " +
         std::string(expected);
}

Result<std::string, std::string> required_text(const Json* value, std::string_view key) {
  if (!value) return fail("missing field `" + std::string(key) + "`");
  if (!value->is_string()) return fail(type_error(key, *value, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>, std::string> optional_text(const Json* value, std::string_view key) {
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(type_error(key, *value, "a string or null"));
  return std::optional<std::string>(value->get<std::string>());
}

// A whole number within [0, max], written without fraction or exponent.
Result<std::uint64_t, std::string> whole_number(const Json& value, std::string_view key, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= max) return n;
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
  }
  return fail(type_error(key, value, "an integer from 0 to " + std::to_string(max)));
}

Result<std::optional<std::uint32_t>, std::string> optional_u32(const Json* value, std::string_view key) {
  if (!value || value->is_null()) return std::optional<std::uint32_t>();
  auto n = whole_number(*value, key, UINT32_MAX);
  if (!n) return fail(std::move(n).error());
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<std::uint32_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json mailbox_to_json(const LocalMailbox& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["owner"] = optional_json(m.owner);
  j["address"] = m.address;
  j["provider"] = m.provider;
  j["method"] = std::string(method_name(m.method));
  j["host"] = m.host;
  j["port"] = m.port;
  j["uidValidity"] = optional_json(m.uid_validity);
  j["lastUid"] = optional_json(m.last_uid);
  j["lastScanAt"] = optional_json(m.last_scan_at);
  j["lastError"] = optional_json(m.last_error);
  return j;
}

Result<LocalMailbox, std::string> mailbox_from_json(const Json& value) {
  auto fields = record_fields(value, {"id", "owner", "address", "provider", "method", "host", "port", "uidValidity",
                                      "lastUid", "lastScanAt", "lastError"});
  if (!fields) return fail(std::move(fields).error());
  const auto& f = *fields;
  LocalMailbox m;
#define LOMARIN_READ(target, expr)             \
  do {                                         \
    auto r_ = (expr);                          \
    if (!r_) return fail(std::move(r_).error()); \
    target = std::move(*r_);                   \
  } while (0)
  LOMARIN_READ(m.id, required_text(f[0], "id"));
  LOMARIN_READ(m.owner, optional_text(f[1], "owner"));
  LOMARIN_READ(m.address, required_text(f[2], "address"));
  LOMARIN_READ(m.provider, required_text(f[3], "provider"));
  std::string method;
  LOMARIN_READ(method, required_text(f[4], "method"));
  auto parsed = parse_method(method);
  if (!parsed) return fail("`method`: unknown variant, expected `app_password`, `google` or `microsoft`");
  m.method = *parsed;
  LOMARIN_READ(m.host, required_text(f[5], "host"));
  if (!f[6]) return fail(std::string("missing field `port`"));
  std::uint64_t port = 0;
  LOMARIN_READ(port, whole_number(*f[6], "port", 65535));
  m.port = static_cast<std::uint16_t>(port);
  LOMARIN_READ(m.uid_validity, optional_u32(f[7], "uidValidity"));
  LOMARIN_READ(m.last_uid, optional_u32(f[8], "lastUid"));
  LOMARIN_READ(m.last_scan_at, optional_text(f[9], "lastScanAt"));
  LOMARIN_READ(m.last_error, optional_text(f[10], "lastError"));
#undef LOMARIN_READ
  return m;
}

Result<std::vector<LocalMailbox>, std::string> parse_mailboxes(std::string_view text) {
  auto json = parse_strict_json(text);
  if (!json) return fail(std::move(json).error());
  if (!json->is_array()) return fail("invalid type: " + describe_json_type(*json) + ", expected an array");
  std::vector<LocalMailbox> out;
  out.reserve(json->size());
  for (const auto& item : *json) {
    auto m = mailbox_from_json(item);
    if (!m) return fail(std::move(m).error());
    out.push_back(std::move(*m));
  }
  return out;
}

std::string serialize_mailboxes(const std::vector<LocalMailbox>& mailboxes) {
  Json list = Json::array();
  for (const auto& m : mailboxes) list.push_back(mailbox_to_json(m));
  return list.dump(2, ' ', false, Json::error_handler_t::replace);
}

MailboxFile read_mailbox_file(const std::filesystem::path& path) {
  MailboxFile out;
  auto bytes = read_file_bounded(path, kMaxFileBytes);
  if (!bytes) {
    if (bytes.error() == EFBIG) {
      // Far larger than any list of ours: read as far as the bound, and not ours.
      out.exists = true;
      out.unreadable = true;
    } else if (bytes.error() == EINVAL) {
      // Not a file at all (a folder): nothing to read and nothing to keep aside.
      out.exists = true;
    } else if (bytes.error() != ENOENT) {
      out.read_error = bytes.error();
    }
    return out;
  }
  out.exists = true;
  auto list = parse_mailboxes(*bytes);
  if (!list) {
    out.unreadable = true;
    return out;
  }
  out.records = std::move(*list);
  out.holds_list = true;
  return out;
}

std::vector<LocalMailbox> load_mailboxes(const std::filesystem::path& path) {
  return read_mailbox_file(path).records;
}

namespace {
constexpr std::string_view kKeptMarker = ".unreadable-";
}  // namespace

Result<std::optional<std::filesystem::path>> set_aside_unreadable(const std::filesystem::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path.filename().string() + std::string(kKeptMarker) + stamp;
  for (int n = 1; n <= 100; ++n) {
    const auto target = path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
    std::filesystem::rename(path, target, ec);
    // Gone already (the user removed it): there is nothing left to keep.
    if (ec == std::errc::no_such_file_or_directory) return std::optional<std::filesystem::path>();
    if (ec) break;
    return std::optional<std::filesystem::path>(target);
  }
  return fail(AppError::make(codes::kInternal));
}

Result<void> remove_kept_unreadable(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + std::string(kKeptMarker);
  std::error_code ec;
  std::filesystem::directory_iterator it(path.parent_path(), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail(AppError::make(codes::kInternal));
  }
  bool all_gone = true;
  for (const auto& entry : it) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code removed;
    // remove() takes a link itself, never what it points to; a folder of that name is not ours.
    if (entry.is_directory(removed) && !entry.is_symlink(removed)) continue;
    std::filesystem::remove(entry.path(), removed);
    if (removed && removed != std::errc::no_such_file_or_directory) all_gone = false;
  }
  if (!all_gone) return fail(AppError::make(codes::kInternal));
  return {};
}

Result<void> write_mailboxes(const std::filesystem::path& path, const std::vector<LocalMailbox>& mailboxes,
                             const std::function<void()>& before_replace) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(AppError::make(codes::kInternal));
  const std::string text = serialize_mailboxes(mailboxes);
  ReplaceCheck check;
  if (before_replace) check = [&](const std::filesystem::path&) { return before_replace(), true; };
  if (!replace_file(path, text, NewFileMode::Usual, TargetLink::Replace, check)) {
    return fail(AppError::make(codes::kInternal));
  }
  return {};
}

}  // namespace lomarin::mail
