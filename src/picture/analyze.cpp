#include "picture/analyze.hpp"

#include <filesystem>
#include <string>

#include "picture/load.hpp"
#include "picture/metadata_scan.hpp"
#include "picture/pixel_scans.hpp"
#include "picture/preview.hpp"
#include "picture/source_stamp.hpp"

namespace lomarin::picture {

namespace {

void append(std::vector<Finding>& findings, std::vector<FindingDraft> drafts) {
  for (FindingDraft& d : drafts)
    findings.push_back(new_finding(findings.size(), d.kind, d.label, d.detail, d.severity, d.region));
}

}  // namespace

Result<AnalysisResult> analyze_picture(std::string_view path) { return analyze_picture(path, picture_engines()); }

Result<AnalysisResult> analyze_picture(std::string_view path, const PictureEngines* engines, const StepTimes& times) {
  const std::string source(path);
  // Taken before the read: a file that changes while it is read then no longer
  // matches, and an export of it is refused.
  const auto stamp = file_stamp(source);
  auto loaded = load_picture(std::filesystem::path(source));
  if (!loaded) return fail(std::move(loaded).error());
  if (stamp) remember_analysed(source, {*stamp, loaded->image.width(), loaded->image.height()});

  AnalysisResult result;
  result.width = loaded->image.width();
  result.height = loaded->image.height();
  result.format = std::string(format_name(loaded->format));
  // Findings are appended in this order, each with the id of its final position:
  // EXIF, XMP, QR codes, on-picture text, faces.
  const std::string_view bytes(reinterpret_cast<const char*>(loaded->bytes.data()), loaded->bytes.size());
  append(result.findings, exif_findings(bytes));
  append(result.findings, xmp_findings(bytes));
  std::vector<std::uint8_t>().swap(loaded->bytes);  // read by the metadata steps only

  // The preview is made from the decoded picture, which then becomes the grey
  // picture in its own buffer: the picture and a grey copy of it are never held
  // together, so the largest picture stays inside the memory budget. Without the
  // preview the analysis fails, so nothing is lost by making it first.
  auto preview = make_preview(loaded->image);
  if (!preview) return fail(AppError::make(codes::kInternal));
  result.preview = std::move(*preview);
  std::optional<Raster> gray = to_gray8_luma_in_place(std::move(loaded->image));

  // Without the grey picture none of the pixel steps runs (and each says so).
  if (gray) {
    const GrayView view{gray->width(), gray->height(), gray->data(), gray->row_bytes()};
    PixelFindings pixels = scan_pixels(view, engines, times);
    result.qr_scanned = pixels.qr.scanned;
    result.qr_stopped_early = pixels.qr.stopped_early;
    append(result.findings, std::move(pixels.qr.findings));
    result.text_scanned = pixels.text.scanned;
    result.text_stopped_early = pixels.text.stopped_early;
    append(result.findings, std::move(pixels.text.findings));
    result.faces_scanned = pixels.faces.scanned;
    result.faces_stopped_early = pixels.faces.stopped_early;
    append(result.findings, std::move(pixels.faces.findings));
  }
  return result;
}

}  // namespace lomarin::picture
