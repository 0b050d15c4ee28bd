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
// program's folder), then in the build tree it was built in (tests and benchmarks
// run from other folders). Never a path from the environment.
std::vector<fs::path> module_candidates() {
  std::vector<fs::path> out;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) out.push_back(self.parent_path() / kEnginesModule);
#ifdef LOMARIN_ENGINES_BUILD_FILE
  out.emplace_back(LOMARIN_ENGINES_BUILD_FILE);
#endif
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

const PictureEngines* picture_engines() {
  static std::once_flag once;
  static const PictureEngines* engines = nullptr;
  std::call_once(once, [] { engines = load_picture_engines(module_candidates()); });
  return engines;
}

std::optional<std::vector<OcrLine>> recognize_lines(const GrayView& image) {
  const PictureEngines* engines = picture_engines();
  if (!engines) return std::nullopt;
  return engines->recognize_lines(image);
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
