#include "platform/save_path.hpp"

namespace lomarin::platform {

std::filesystem::path with_default_extension(const std::filesystem::path& path,
                                             const std::vector<std::string>& extensions) {
  const auto name = path.filename();
  if (name.empty() || !name.extension().empty()) return path;
  for (const auto& ext : extensions) {
    std::string e = ext;
    if (e.starts_with(".")) e.erase(0, 1);
    if (e.empty() || e.find_first_of("*?[]/") != std::string::npos) continue;
    auto out = path;
    out += "." + e;
    return out;
  }
  return path;
}

}  // namespace lomarin::platform
