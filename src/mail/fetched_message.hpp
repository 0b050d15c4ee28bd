// What the header reader keeps of one message, and of one whole fetch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lomarin::mail {

// What is kept of one message, whatever its header block holds (a block may be up
// to 1 MiB, and a check keeps up to 5000 messages): enough of the decoded subject
// for the classifier's phrases, and a sender no longer than any real address can
// be (RFC 5321 allows 256 bytes); a longer one is no usable sender.
inline constexpr std::size_t kMaxSubjectBytes = 4096;
inline constexpr std::size_t kMaxSenderBytes = 1024;
// The longest From value that is parsed at all: room for such a sender and a display
// name beside it. Parsing costs time in proportion to the value (a value of many
// empty groups is the slowest), so a longer one gives no sender without being parsed.
inline constexpr std::size_t kMaxFromBytes = 2 * kMaxSenderBytes;

struct FetchedMessage {
  std::string sender;   // the sender's e-mail address, as written in the header
  std::string subject;  // decoded, or empty
  std::int64_t date = 0;  // Unix seconds (UTC)
  bool has_list_unsubscribe = false;
  bool operator==(const FetchedMessage&) const = default;
};

struct FetchResult {
  std::vector<FetchedMessage> messages;  // in the order the FETCH answers arrived
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint32_t> last_uid;  // the UID to resume after at the next check
  std::uint64_t fetched = 0;  // FETCH answers received, useful or not
};

}  // namespace lomarin::mail
