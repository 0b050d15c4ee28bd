// The one script the host injects into the page before the page's own scripts. It
// defines window.__LOMARIN__, the page's only door to the native side:
//   invoke(name, args)          -> Promise of the reply; rejects with the exact value
//                                  the native side gave (an error object or a text)
//   event.listen(name, handler) -> Promise of an unlisten function
//   event.emit(name, payload)   -> Promise; delivered to the page's own listeners
//   event.emitTo(target, name, payload)
#pragma once

#include <string>
#include <string_view>

namespace lomarin::platform::host {

// The name of the script message handler the bridge posts to.
inline constexpr const char* kMessageHandlerName = "lomarin";

std::string_view bridge_script();

// "'sha256-<base64>'" of the script text, for the page's script-src.
std::string script_hash_source(std::string_view script);

}  // namespace lomarin::platform::host
