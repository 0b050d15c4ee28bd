// What the header reader keeps of one message, and of one whole fetch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lomarin::mail {

struct FetchedMessage {
  std::string sender;   // the sender's e-mail address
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
