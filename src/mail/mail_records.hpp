// The records of the mailboxes connected on this PC, and their file "mail.json":
// a JSON array of LocalMailbox objects, pretty-printed with every key written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/strict_json.hpp"
#include "mail/mail_auth_method.hpp"

namespace lomarin::mail {

struct LocalMailbox {
  std::string id;
  std::optional<std::string> owner;
  std::string address;
  std::string provider;
  MailAuthMethod method = MailAuthMethod::AppPassword;
  std::string host;
  std::uint16_t port = 993;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint32_t> last_uid;
  std::optional<std::string> last_scan_at;
  std::optional<std::string> last_error;
  bool operator==(const LocalMailbox&) const = default;
};

// The file's name in the application-data folder.
inline constexpr std::string_view kMailFileName = "mail.json";

// One record as JSON, keys in declaration order.
Json mailbox_to_json(const LocalMailbox& mailbox);
// Object by key (unknown keys ignored) or the values in field order.
Result<LocalMailbox, std::string> mailbox_from_json(const Json& value);
// The whole file's text; any fault in it makes all of it unreadable.
Result<std::vector<LocalMailbox>, std::string> parse_mailboxes(std::string_view text);
// The pretty form: two-space indent, every key, no final newline; [] when empty.
std::string serialize_mailboxes(const std::vector<LocalMailbox>& mailboxes);

// Reads "mail.json"; the empty list on any failure. Never writes.
std::vector<LocalMailbox> load_mailboxes(const std::filesystem::path& path);
// Creates the folder and replaces the file through a temporary file in the same
// folder, so a crash leaves the old file or the new one. INTERNAL on failure.
Result<void> write_mailboxes(const std::filesystem::path& path, const std::vector<LocalMailbox>& mailboxes);

}  // namespace lomarin::mail
