#include "picture/analyze.hpp"

#include <filesystem>
#include <string>

#include "picture/load.hpp"
#include "picture/preview.hpp"

namespace lomarin::picture {

Result<AnalysisResult> analyze_picture(std::string_view path) {
  auto loaded = load_picture(std::filesystem::path(std::string(path)));
  if (!loaded) return fail(std::move(loaded).error());

  AnalysisResult result;
  // Findings are appended in this order, each with the id of its final position:
  // EXIF, XMP, QR codes, on-picture text, faces. The scanners come with their own
  // files; until then the list stays empty and neither text nor faces are scanned.
  result.width = loaded->image.width();
  result.height = loaded->image.height();
  result.format = std::string(format_name(loaded->format));

  auto preview = make_preview(loaded->image);
  if (!preview) return fail(AppError::make(codes::kInternal));
  result.preview = std::move(*preview);
  return result;
}

}  // namespace lomarin::picture
