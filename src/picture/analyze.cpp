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

  // One grey copy at full size serves the QR, text and face steps. The preview is
  // made before them so that the decoded picture, the largest buffer, is released
  // while text and faces are searched; without the preview the analysis fails, so
  // nothing is lost by making it first.
  std::optional<Raster> gray = to_gray8_luma(loaded->image);
  auto preview = make_preview(loaded->image);
  if (!preview) return fail(AppError::make(codes::kInternal));
  result.preview = std::move(*preview);
  loaded->image = Raster();
  std::vector<std::uint8_t>().swap(loaded->bytes);

  // Without the memory for the grey copy none of the pixel steps runs (and each
  // says so). Each step runs in a process of its own, ended at its time (`times`),
  // so the whole analysis ends within a fixed time whatever the picture.
  if (gray) {
    const GrayView view{gray->width(), gray->height(), gray->data(), gray->row_bytes()};
    StepFindings codes = scan_qr_codes(view, engines, times.qr);
    result.qr_scanned = codes.scanned;
    result.qr_stopped_early = codes.stopped_early;
    append(result.findings, std::move(codes.findings));
    StepFindings text = scan_text(view, engines, times.text);
    result.text_scanned = text.scanned;
    result.text_stopped_early = text.stopped_early;
    append(result.findings, std::move(text.findings));
    StepFindings faces = scan_faces(view, engines, times.faces);
    result.faces_scanned = faces.scanned;
    append(result.findings, std::move(faces.findings));
  }
  return result;
}

}  // namespace lomarin::picture
