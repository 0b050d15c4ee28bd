// The program's version, as app_info and the start-up log event give it.
#pragma once

#include <string_view>

namespace lomarin {

inline constexpr std::string_view kAppVersion = "0.1.0";

}  // namespace lomarin
