// Server answers as the header reader reads them: whole responses, FETCH
// answers, UIDVALIDITY and SEARCH numbers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/imap_client.hpp"
#include "mail/imap_protocol.hpp"

using namespace lomarin::mail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ImapLimits limits;
  limits.max_line = 4096;
  limits.max_literal = 4096;
  auto responses = split_responses(bytes, limits);
  if (responses) {
    for (const auto& r : *responses) {
      (void)parse_fetch_answer(r, 16);
      (void)parse_uid_validity(r.lines.front());
      ResponseCursor c(r, 16);
      while (c.skip_value() && c.space()) {
      }
    }
  }
  SearchCollector search(50, 10u);
  (void)search.feed(bytes, true);
  return 0;
}
