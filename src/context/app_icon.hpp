// The window and tray icon as PNG bytes, embedded at build time from
// resources/lomarin-icon.png.
#pragma once

#include <span>

namespace lomarin::assets {

std::span<const unsigned char> app_icon_png();

}  // namespace lomarin::assets
