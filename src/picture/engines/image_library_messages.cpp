#include "picture/engines/image_library_messages.hpp"

#include <mutex>

#include <leptonica/allheaders.h>

namespace lomarin::picture {

namespace {
void drop_message(const char* /*text*/) {}
}  // namespace

void silence_image_library_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    setMsgSeverity(L_SEVERITY_NONE);       // its warnings and errors are not formatted
    leptSetStderrHandler(&drop_message);  // and whatever else it would print goes nowhere
  });
}

}  // namespace lomarin::picture
