#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.hpp"
#include "picture/engines.hpp"

namespace lomarin::picture {
namespace {

namespace fs = std::filesystem;

// Where the program may be: beside this one (a build tree, or an installed
// program's folder), then in the library folder of the installation this program
// belongs to (<prefix>/lib/lomarin beside <prefix>/bin). Both are found from the
// running program itself; never a path from the environment nor one fixed when
// the program was built, which could name a folder another user owns. The test
// and benchmark builds put a copy of it beside their programs.
std::vector<fs::path> program_candidates() {
  std::vector<fs::path> out;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return out;
  const fs::path folder = self.parent_path();
  out.push_back(folder / kEnginesProgram);
  out.push_back(folder.parent_path() / "lib" / "lomarin" / kEnginesProgram);
  return out;
}

}  // namespace

std::optional<PictureEngines> find_picture_engines(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return PictureEngines{candidate};
  }
  log::warn("picture.engines_unavailable");
  return std::nullopt;
}

std::vector<fs::path> picture_engines_candidates() { return program_candidates(); }

const PictureEngines* picture_engines() {
  static std::once_flag once;
  static std::optional<PictureEngines> engines;
  std::call_once(once, [] { engines = find_picture_engines(program_candidates()); });
  return engines ? &*engines : nullptr;
}

}  // namespace lomarin::picture
