// The picture check's recognisers (text, faces, QR codes) run in a program of
// their own, `lomarin-picture-engines`, one process per step and picture: the
// libraries behind them (Tesseract with Leptonica, dlib with LAPACK, ZXing, zbar) are
// large and are never loaded into this program, and none of them can be stopped
// from inside (the QR reader has no cancel at all, the text engine's page layout
// ignores its cancel hook). A process can: it is ended at its step's deadline and
// its address space is capped, so no picture keeps an analysis past a fixed time
// or takes the program's memory, and a crash in a recogniser is a step cut short,
// never a crash of the program (`engine_process.*`). When the program cannot be
// found, text, faces and QR codes are all "not scanned".
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace lomarin::picture {

// Each step's time, counted from the step's start (the reduced copy for text or
// faces is made within it). The three steps run at once, so with reading,
// decoding, the metadata steps and the preview (a few seconds for the largest
// picture) a whole analysis ends within a minute on an ordinary machine, whatever
// the picture, and well within it even on a machine too busy to run them side by
// side.
inline constexpr std::chrono::milliseconds kQrStepTime{12000};
inline constexpr std::chrono::milliseconds kTextStepTime{30000};
inline constexpr std::chrono::milliseconds kFaceStepTime{8000};
inline constexpr std::chrono::milliseconds kPixelStepsTime = std::max({kQrStepTime, kTextStepTime, kFaceStepTime});
static_assert(kQrStepTime + kTextStepTime + kFaceStepTime <= std::chrono::seconds(50),
              "leave the analysis's other steps ten seconds of the minute");

// The steps' times, given together; tests give shorter ones.
struct StepTimes {
  std::chrono::milliseconds qr = kQrStepTime;
  std::chrono::milliseconds text = kTextStepTime;
  std::chrono::milliseconds faces = kFaceStepTime;
};

// The QR reader stops starting new searches, and stops waiting for zbar, at this
// part of the step's time, so that a picture too large for all of them in time
// says which codes it read and that it stopped, before the process is ended.
inline constexpr int kQrSearchPercent = 75;

// The face detector starts no new part of its search (the strips of its
// enlarged copy) after this part of the step's time, so that a picture it cannot
// search whole in time still gives the faces found, before the process is ended.
inline constexpr int kFaceSearchPercent = 75;

// The text engine is asked to stop (its cancel hook) at this part of the step's
// time, so that the words recognised until then are still sent before the end.
inline constexpr int kTextCancelPercent = 60;

// The address space a recogniser's process may take. Text recognition of the
// largest page the loader admits stays well inside it; past it the engine fails
// and the step is cut short.
inline constexpr std::uint64_t kEngineMemoryLimit = std::uint64_t(3) << 30;

// The recognisers' program: the file run for each step.
struct PictureEngines {
  std::filesystem::path program;
  bool operator==(const PictureEngines&) const = default;
};

// The program's file name.
inline constexpr const char* kEnginesProgram = "lomarin-picture-engines";

// The recognisers, or null when their program is missing. Looked up once.
const PictureEngines* picture_engines();

// The places picture_engines() tries, in order: beside the running program, then
// the installation's library folder.
std::vector<std::filesystem::path> picture_engines_candidates();

// The first of `candidates` that is an executable regular file, or none (and a
// warning in the log). picture_engines() calls it once with
// picture_engines_candidates().
std::optional<PictureEngines> find_picture_engines(const std::vector<std::filesystem::path>& candidates);

}  // namespace lomarin::picture
