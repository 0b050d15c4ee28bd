// The picture check's recognisers (text, faces, QR codes) live in a module of their
// own, loaded on first use: the libraries behind them (Tesseract with Leptonica,
// dlib with LAPACK, ZXing) are large, and a program that never checks a picture
// should not load them at start. recognize_lines, detect_faces and qr_findings
// forward to the module; when it cannot be loaded, text, faces and QR codes are
// all "not scanned".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "picture/finding_draft.hpp"
#include "picture/gray_image.hpp"
#include "picture/text_rules.hpp"

namespace lomarin::picture {

// What the module hands out. The module and the program are built together from
// the same headers, so the types cross as they are.
struct PictureEngines {
  std::optional<std::vector<OcrLine>> (*recognize_lines)(const GrayView& image, std::uint32_t time_limit_ms,
                                                         bool* complete);
  std::optional<std::vector<Region>> (*detect_faces)(const GrayView& image);
  std::optional<std::vector<FindingDraft>> (*qr_findings)(const GrayView& image);
};

// The module's file name, and the one name it exports.
inline constexpr const char* kEnginesModule = "liblomarin_picture_engines.so";
inline constexpr const char* kEnginesEntry = "lomarin_picture_engines_v3";

// The loaded engines, or null when the module is missing or unreadable. Loads once.
const PictureEngines* picture_engines();

// The places picture_engines() tries, in order: beside the running program, then
// the installation's library folder.
std::vector<std::filesystem::path> picture_engines_candidates();

// The engines of the first of `candidates` that loads, or null (and a warning in
// the log) when none does. picture_engines() calls it once with
// picture_engines_candidates().
const PictureEngines* load_picture_engines(const std::vector<std::filesystem::path>& candidates);

}  // namespace lomarin::picture
