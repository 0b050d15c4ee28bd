#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.hpp"
#include "picture/engines.hpp"
#include "picture/face_detector.hpp"
#include "picture/ocr_engine.hpp"
#include "picture/qr_scan.hpp"

namespace lomarin::picture {
namespace {

namespace fs = std::filesystem;

// Where the module may be: beside the program (a build tree, or an installed
// program's folder), then in the library folder of the installation the program
// belongs to (<prefix>/lib/lomarin beside <prefix>/bin). Both are found from the
// running program itself; never a path from the environment nor one fixed when
// the program was built, which could name a folder another user owns. The test
// and benchmark builds put a copy of the module beside their programs.
std::vector<fs::path> module_candidates() {
  std::vector<fs::path> out;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return out;
  const fs::path folder = self.parent_path();
  out.push_back(folder / kEnginesModule);
  out.push_back(folder.parent_path() / "lib" / "lomarin" / kEnginesModule);
  return out;
}

}  // namespace

const PictureEngines* load_picture_engines(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) continue;
    using Entry = const PictureEngines* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kEnginesEntry));
    if (const PictureEngines* engines = entry ? entry() : nullptr) return engines;  // stays loaded
    ::dlclose(handle);
  }
  log::warn("picture.engines_unavailable");
  return nullptr;
}

std::vector<fs::path> picture_engines_candidates() { return module_candidates(); }

const PictureEngines* picture_engines() {
  static std::once_flag once;
  static const PictureEngines* engines = nullptr;
  std::call_once(once, [] { engines = load_picture_engines(module_candidates()); });
  return engines;
}

std::optional<std::vector<OcrLine>> recognize_lines(const GrayView& image, std::uint32_t time_limit_ms,
                                                    bool* complete) {
  const PictureEngines* engines = picture_engines();
  if (!engines) return std::nullopt;
  return engines->recognize_lines(image, time_limit_ms, complete);
}

std::optional<std::vector<Region>> detect_faces(const GrayView& image) {
  const PictureEngines* engines = picture_engines();
  if (!engines) return std::nullopt;
  return engines->detect_faces(image);
}

std::optional<std::vector<FindingDraft>> qr_findings(const GrayView& image) {
  const PictureEngines* engines = picture_engines();
  if (!engines) return std::nullopt;
  return engines->qr_findings(image);
}

}  // namespace lomarin::picture
