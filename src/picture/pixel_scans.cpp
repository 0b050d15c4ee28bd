#include "picture/pixel_scans.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "picture/face_detector.hpp"
#include "picture/ocr_engine.hpp"
#include "picture/qr_candidates.hpp"
#include "picture/resample.hpp"
#include "picture/text_rules.hpp"

namespace lomarin::picture {

namespace {

// The picture itself when it fits inside `limit`, else a copy reduced with the
// widening triangle filter, held in `storage`.
GrayView fitted(const GrayView& picture, std::uint32_t limit, PixelBlock& storage) {
  const Size target = fit_within({picture.width, picture.height}, limit);
  if (target == Size{picture.width, picture.height}) return picture;
  storage = resize_triangle_from(
      picture.width, picture.height, 1, [&](std::uint32_t y) { return picture.row(y); }, target.width,
      target.height);
  return {storage.w, storage.h, storage.data.data(), storage.w};
}

}  // namespace

StepFindings scan_qr_codes(const GrayView& picture, const PictureEngines* engines, std::size_t max_marks) {
  StepFindings out;
  if (!engines) return out;
  // The reader's time grows with the cube of the corner marks it is given. A large
  // photo's grain reads as many small marks that a halved copy no longer holds, so
  // a picture with more than the step allows is searched in a copy halved until it
  // is within the bound; one that is still over it at kQrMinReducedDimension is
  // not searched, and says so. Regions are fractions of the picture, whatever copy
  // was read.
  PixelBlock reduced;
  GrayView view = picture;
  while (count_finder_marks(view, max_marks) > max_marks) {
    const std::uint32_t longest = std::max(view.width, view.height);
    if (longest / 2 < kQrMinReducedDimension) {
      log::warn("picture.qr_not_scanned_too_many_marks");
      out.stopped_early = true;
      return out;
    }
    view = fitted(picture, longest / 2, reduced);
  }
  std::optional<std::vector<FindingDraft>> found = engines->qr_findings(view);
  if (!found) return out;
  out.findings = std::move(*found);
  out.scanned = true;
  return out;
}

StepFindings scan_text(const GrayView& picture, const PictureEngines* engines, std::uint32_t time_limit_ms) {
  StepFindings out;
  if (!engines) return out;
  std::optional<std::vector<OcrLine>> lines;
  bool recognised_all = true;
  {
    PixelBlock reduced;
    lines = engines->recognize_lines(fitted(picture, kOcrMaxImageDimension, reduced), time_limit_ms, &recognised_all);
  }
  if (!lines) return out;
  const std::vector<TextRule> rules = compile_text_rules();
  // A recognition cut off at its time limit, or a line the rules could not search
  // to its end, was not fully checked: what was found is kept, but the text does
  // not count as scanned.
  bool every_line = recognised_all;
  for (const OcrLine& line : *lines) {
    bool whole = true;
    for (FindingDraft& f : match_text_rules(line, rules, &whole)) out.findings.push_back(std::move(f));
    every_line = every_line && whole;
  }
  if (!every_line) log::warn("picture.text_not_fully_scanned");
  out.scanned = every_line;
  out.stopped_early = !every_line;
  return out;
}

StepFindings scan_faces(const GrayView& picture, const PictureEngines* engines) {
  StepFindings out;
  if (!engines) return out;
  std::optional<std::vector<Region>> faces;
  {
    PixelBlock reduced;
    faces = engines->detect_faces(fitted(picture, kFaceMaxImageDimension, reduced));
  }
  if (!faces) return out;
  for (const Region& box : *faces)
    out.findings.push_back({"face", "Face", "Faces can be matched to other photos by search engines.", "attention", box});
  out.scanned = true;
  return out;
}

}  // namespace lomarin::picture
