/*
 * Gathers the process arguments and tests them for exact flag matches.
 */
#include "core/command_line.hpp"

#include <algorithm>

namespace lomarin {

std::vector<std::string> collect_args(int argc, char** argv) {
  std::vector<std::string> out;
  // A null argv yields an empty list; null entries inside it are skipped rather than stored.
  if (!argv) return out;
  out.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) {
    if (argv[i]) out.emplace_back(argv[i]);
  }
  return out;
}

bool has_flag(std::span<const std::string> args, std::string_view flag) {
  return std::any_of(args.begin(), args.end(), [flag](const std::string& a) { return a == flag; });
}

bool started_minimized_from(bool keep_in_tray, std::span<const std::string> args) {
  return keep_in_tray && has_flag(args, kMinimizedFlag);
}

}  // namespace lomarin
