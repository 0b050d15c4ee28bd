// The records of the mailboxes connected on this PC, and their file "mail.json":
// a JSON array of LocalMailbox objects, pretty-printed with every key written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// What reading "mail.json" found.
struct MailboxFile {
  std::vector<LocalMailbox> records;
  // Something is at the file's name: a file, or something else (a folder).
  bool exists = false;
  // A file was there and held a list: `records` are what it holds. False when
  // there was no file, or something other than a file (a folder) at its name.
  bool holds_list = false;
  // The file was read and could not be parsed: its records are lost to the
  // program, but the file must not be overwritten unseen.
  bool unreadable = false;
  // An errno value when the file could not be read at all (no file is not an
  // error): nothing is known of it, and it is neither kept aside nor replaced.
  int read_error = 0;
};

// Reads "mail.json". No file: no records. Never writes.
MailboxFile read_mailbox_file(const std::filesystem::path& path);
// The records of read_mailbox_file; the empty list on any failure.
std::vector<LocalMailbox> load_mailboxes(const std::filesystem::path& path);
// Keeps an unreadable "mail.json" under a name of its own in the same folder,
// "mail.json.unreadable-" and the UTC time (20250304T050607Z), with "-2", "-3"...
// after it when that name is taken. The kept path, or none when there was no file
// to keep any more. INTERNAL when it cannot be renamed.
Result<std::optional<std::filesystem::path>> set_aside_unreadable(const std::filesystem::path& path);
// Removes every file kept by set_aside_unreadable next to `path` (a link is
// removed, never followed). INTERNAL when one cannot be removed.
Result<void> remove_kept_unreadable(const std::filesystem::path& path);
// Creates the folder and replaces the file through a temporary file in the same
// folder, so a crash leaves the old file or the new one; `before_replace`, when
// given, runs right before the new file takes the old one's place. INTERNAL on
// failure.
Result<void> write_mailboxes(const std::filesystem::path& path, const std::vector<LocalMailbox>& mailboxes,
                             const std::function<void()>& before_replace = {});

}  // namespace lomarin::mail
