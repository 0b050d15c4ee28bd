// Header blocks as a FETCH answer may carry them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/header_summary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)lomarin::mail::summarize_header(bytes, 0);
  (void)lomarin::mail::decode_header_text(bytes);
  return 0;
}
