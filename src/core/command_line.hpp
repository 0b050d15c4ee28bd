// The program's command-line flags. Each one counts only as a whole argument equal
// to its text (case-sensitive, no "=value" form), anywhere in the list, the program
// path included; every other argument is ignored.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lomarin {

inline constexpr std::string_view kForgetThisPcFlag = "--forget-this-pc";
inline constexpr std::string_view kMinimizedFlag = "--minimized";

// The argument list as bytes, argv[0] first. Arguments that are not valid text are
// kept as they are; they simply never equal a flag.
std::vector<std::string> collect_args(int argc, char** argv);

bool has_flag(std::span<const std::string> args, std::string_view flag);

// Started to stay hidden: keep-in-tray is on and "--minimized" was given. When
// keep-in-tray is off the arguments are not looked at.
bool started_minimized_from(bool keep_in_tray, std::span<const std::string> args);

}  // namespace lomarin
