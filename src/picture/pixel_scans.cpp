#include "picture/pixel_scans.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <system_error>

#include "core/log.hpp"
#include "picture/engine_process.hpp"
#include "picture/face_detector.hpp"
#include "picture/ocr_engine.hpp"
#include "picture/resample.hpp"
#include "picture/text_merge.hpp"
#include "picture/text_rules.hpp"

namespace lomarin::picture {

namespace {

namespace protocol = engine_protocol;
using Ending = EngineReply::Ending;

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

// What is left of a step's time that began at `start`: the reduced copy is made
// within it, so the step ends at its time whatever the picture's size.
std::chrono::milliseconds left_of(std::chrono::milliseconds time_limit, std::chrono::steady_clock::time_point start) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return std::max(std::chrono::milliseconds(0), time_limit - spent);
}

// Whether the step ran through, was cut short (what came is kept), or did not run.
void set_ending(StepFindings& out, const EngineReply& reply) {
  out.scanned = reply.ending == Ending::kRanThrough;
  out.stopped_early = reply.ending == Ending::kCutShort;
}

// Starts `step` on a thread of its own; when no thread can be had, it runs on the
// waiting thread when its result is asked for.
template <class Step>
std::future<StepFindings> beside(Step step) {
  try {
    return std::async(std::launch::async, std::move(step));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(step));
  }
}

}  // namespace

PixelFindings scan_pixels(const GrayView& picture, const PictureEngines* engines, const StepTimes& times) {
  // A future of std::async waits for its thread when it goes, so the picture read
  // by both threads outlives them even if the text step throws.
  std::future<StepFindings> qr = beside([&] { return scan_qr_codes(picture, engines, times.qr); });
  std::future<StepFindings> faces = beside([&] { return scan_faces(picture, engines, times.faces); });
  PixelFindings out;
  out.text = scan_text(picture, engines, times.text);
  out.qr = qr.get();
  out.faces = faces.get();
  return out;
}

StepFindings scan_qr_codes(const GrayView& picture, const PictureEngines* engines, std::chrono::milliseconds time_limit) {
  StepFindings out;
  if (!engines) return out;
  const EngineReply reply =
      run_engine(*engines, protocol::kStepQr, picture, time_limit, time_limit * kQrSearchPercent / 100);
  if (reply.ending == Ending::kFailed || reply.ending == Ending::kNotStarted) return out;
  set_ending(out, reply);
  // The reader stopped at its own time before its last search.
  if (reply.engine_cut_short) {
    out.scanned = false;
    out.stopped_early = true;
  }
  for (const protocol::Record& r : reply.records) {
    if (r.kind != protocol::Kind::kCode) continue;
    const std::string text = r.text();
    out.findings.push_back({"qr", text.empty() ? "QR code" : "QR code: " + text,
                            "Anyone can scan it. It may lead to a private link, ticket or account.", "attention",
                            r.box()});
  }
  if (out.stopped_early) log::warn("picture.qr_not_fully_scanned");
  return out;
}

StepFindings scan_text(const GrayView& picture, const PictureEngines* engines, std::chrono::milliseconds time_limit) {
  StepFindings out;
  if (!engines) return out;
  const auto start = std::chrono::steady_clock::now();
  EngineReply reply;
  {
    PixelBlock reduced;
    const GrayView copy = fitted(picture, kOcrMaxImageDimension, reduced);
    const std::chrono::milliseconds left = left_of(time_limit, start);
    reply = run_engine(*engines, protocol::kStepText, copy, left, left * kTextCancelPercent / 100);
  }
  if (reply.ending == Ending::kFailed || reply.ending == Ending::kNotStarted) return out;
  // The lines of each text pass, in the order each pass read them; the passes
  // come by their rank in the merge, which keeps the earlier of equal readings.
  struct PassLine {
    std::uint8_t pass;
    OcrLine words;
  };
  std::vector<PassLine> lines;
  std::size_t passes = 1;
  for (protocol::Record& r : reply.records) {
    if (r.kind == protocol::Kind::kLine) {
      lines.push_back({r.pass(), {}});
      passes = std::max<std::size_t>(passes, r.pass() + std::size_t{1});
    }
    if (r.kind == protocol::Kind::kWord && !lines.empty()) lines.back().words.push_back({r.text(), r.box()});
  }
  const std::vector<TextRule> rules = compile_text_rules();
  // A recognition cut off at its time limit, or a line the rules could not search
  // to its end, was not fully checked: what was found is kept, but the text does
  // not count as scanned.
  bool every_line = reply.ending == Ending::kRanThrough && !reply.engine_cut_short;
  std::vector<std::vector<FindingDraft>> readings(passes);
  for (const PassLine& line : lines) {
    bool whole = true;
    for (FindingDraft& f : match_text_rules(line.words, rules, &whole)) readings[line.pass].push_back(std::move(f));
    every_line = every_line && whole;
  }
  // The rules run on each pass's own lines; where passes read the same words, one
  // finding stands for them.
  out.findings = merge_text_readings(readings, rules);
  if (!every_line) log::warn("picture.text_not_fully_scanned");
  out.scanned = every_line;
  out.stopped_early = !every_line;
  return out;
}

StepFindings scan_faces(const GrayView& picture, const PictureEngines* engines, std::chrono::milliseconds time_limit) {
  StepFindings out;
  if (!engines) return out;
  const auto start = std::chrono::steady_clock::now();
  EngineReply reply;
  {
    PixelBlock reduced;
    const GrayView copy = fitted(picture, kFaceMaxImageDimension, reduced);
    const std::chrono::milliseconds left = left_of(time_limit, start);
    reply = run_engine(*engines, protocol::kStepFaces, copy, left, left * kFaceSearchPercent / 100);
  }
  if (reply.ending == Ending::kFailed || reply.ending == Ending::kNotStarted) return out;
  set_ending(out, reply);
  // The detector stopped at its own time before the last part of the picture:
  // the faces found are kept (each is a face to hide), but the faces do not count
  // as checked. A process ended at the deadline has sent none.
  if (reply.engine_cut_short) {
    out.scanned = false;
    out.stopped_early = true;
  }
  for (const protocol::Record& r : reply.records) {
    if (r.kind == protocol::Kind::kFace)
      out.findings.push_back(
          {"face", "Face", "Faces can be matched to other photos by search engines.", "attention", r.box()});
  }
  if (reply.engine_cut_short) log::warn("picture.faces_not_fully_scanned");
  return out;
}

}  // namespace lomarin::picture
