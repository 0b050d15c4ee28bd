// Reduces one message's header block to a FetchedMessage with GMime: the last
// From, Subject and Date headers, and whether a List-Unsubscribe header is there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/fetched_message.hpp"

namespace lomarin::mail {

// None when the block has no usable sender. `fallback_date` stands in for a
// missing or unreadable Date header.
std::optional<FetchedMessage> summarize_header(std::string_view header_block, std::int64_t fallback_date);

// Decodes RFC 2047 encoded words in an unstructured header value (the Subject).
std::string decode_header_text(std::string_view raw);

}  // namespace lomarin::mail
