// "mail.json": whatever reads must write back to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/mail_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lomarin::mail;
  auto list = parse_mailboxes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!list) return 0;
  auto again = parse_mailboxes(serialize_mailboxes(*list));
  if (!again || *again != *list) std::abort();
  return 0;
}
