#include "platform/resources.hpp"

#include <system_error>

namespace lomarin::platform {

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::filesystem::path resource_dir_for(const std::filesystem::path& exe_dir) {
  std::error_code ec;
  auto installed = exe_dir.parent_path() / "share" / "lomarin";
  if (exe_dir.filename() == "bin" && std::filesystem::is_directory(installed, ec)) return installed;
  return exe_dir;
}

std::optional<std::filesystem::path> resource_dir() {
  auto dir = executable_dir();
  if (!dir) return std::nullopt;
  return resource_dir_for(*dir);
}

}  // namespace lomarin::platform
