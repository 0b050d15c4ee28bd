// The web side of the window: one WebKit context with the page's own URI scheme,
// the bridge script and the message handler, tuned for memory, and the one web
// view. The page is served only from the embedded asset table.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "context/app_context.hpp"

namespace lomarin::platform::host {

inline constexpr const char* kPageScheme = "lomarin";
inline constexpr const char* kPageHost = "localhost";

// "lomarin://localhost/" + the window's page.
std::string page_uri(const WindowConfig& window);

// The path asked of the asset table for a request path ("/" is the page itself).
std::string asset_path_for(std::string_view request_path, const WindowConfig& window);

struct WebParts {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;  // floating until put into the window
};

// `policy` goes out with every asset as its Content-Security-Policy header.
// `automation` creates the view under automation control (the test build, when a
// WebDriver started the program).
WebParts create_web_parts(const AppContext& app, std::string policy, bool automation);

}  // namespace lomarin::platform::host
