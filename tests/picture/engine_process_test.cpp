// The recognisers' process boundary: a step's process is ended at its deadline
// whatever it is doing, a crash in it is a step cut short, and what it sent before
// either still counts. Stand-in programs (shell scripts) take the recognisers'
// place so that each ending is taken for certain.
#include "picture/engine_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "bounded_run.hpp"
#include "fixture_images.hpp"
#include "picture/pixel_scans.hpp"
#include "support/temp_home.hpp"

namespace lomarin::picture {
namespace {

using namespace std::chrono_literals;
using testing::GrayImage;

// One QR code record (box all zero, text "a"), the end, and the engine's failure,
// as printf(1) escapes.
constexpr const char* kCodeRecord = R"(c\021\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000a)";
constexpr const char* kEndRecord = R"(e\000\000\000\000)";
constexpr const char* kFailedRecord = R"(x\000\000\000\000)";

// A stand-in for the recognisers' program: `body` runs with the step as $1 and the
// socket as standard input.
class StandIn {
 public:
  explicit StandIn(const std::string& body) {
    const auto path = dir_.path() / "engines";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    engines_.program = path;
  }
  const PictureEngines* engines() const { return &engines_; }

 private:
  lomarin::testing::TempDir dir_;
  PictureEngines engines_;
};

GrayImage grey(std::uint32_t w, std::uint32_t h) { return {w, h, std::vector<std::uint8_t>(std::size_t(w) * h, 200)}; }

TEST(EngineProcess, EachEndingOfTheProcessIsReportedAsItWas) {
  struct Case {
    const char* name;
    std::string body;
    bool scanned;
    bool stopped_early;
    std::size_t codes;
  };
  const std::string code = std::string("printf '") + kCodeRecord + "' >&0";
  const Case cases[] = {
      {"ran through", code + "; printf '" + kEndRecord + "' >&0", true, false, 1},
      {"never ends: killed at its deadline", code + "; exec sleep 600", false, true, 1},
      {"crashes", code + "; kill -SEGV $$", false, true, 1},
      {"exits without its end", code + "; exit 0", false, true, 1},
      {"engine cannot run", std::string("printf '") + kFailedRecord + "' >&0", false, false, 0},
      {"sends a record longer than any it may", R"(printf 'c\377\377\377\377' >&0; exec sleep 600)", false, true, 0},
  };
  const GrayImage picture = grey(64, 48);
  for (const Case& c : cases) {
    const StandIn stand_in(c.body);
    const auto started = std::chrono::steady_clock::now();
    const StepFindings found = scan_qr_codes(picture.view(), stand_in.engines(), 1500ms);
    EXPECT_EQ(found.scanned, c.scanned) << c.name;
    EXPECT_EQ(found.stopped_early, c.stopped_early) << c.name;
    EXPECT_EQ(found.findings.size(), c.codes) << c.name;
    // A safety net only: the deadline is 1.5 s, the process sleeps for ten minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << c.name;
  }
}

// A process that never reads its request (or never ends reading it) is ended at
// the deadline too: sending a picture larger than the socket holds does not wait
// on it.
TEST(EngineProcess, ProcessThatNeverReadsThePictureIsEndedAtItsDeadline) {
  const StandIn stand_in("exec sleep 600");
  const GrayImage picture = grey(3000, 2000);
  const StepFindings found = scan_text(picture.view(), stand_in.engines(), 1000ms);
  EXPECT_FALSE(found.scanned);
  EXPECT_TRUE(found.stopped_early);
}

TEST(EngineProcess, ProgramThatCannotStartMeansTheStepDidNotRun) {
  const PictureEngines missing{"/nonexistent/lomarin-picture-engines"};
  const StepFindings found = scan_faces(grey(64, 48).view(), &missing, 5000ms);
  EXPECT_FALSE(found.scanned);
  EXPECT_FALSE(found.stopped_early);
}

// A program that ends before its first record (the loader missing a library, for
// one) never ran: each step says it did not run, not that it took too long. One
// that crashes after saying it runs was cut short.
TEST(EngineProcess, ProgramThatEndsAtOnceMeansTheStepDidNotRun) {
  struct Case {
    const char* name;
    const char* body;
    bool stopped_early;
  };
  const Case cases[] = {
      {"a library missing", R"(echo "error while loading shared libraries: libZXing.so.1" >&2; exit 127)", false},
      {"exits at once", "exit 0", false},
      {"crashes at once", "kill -SEGV $$", false},
      {"crashes after it started", R"(printf 'r\000\000\000\000' >&0; kill -SEGV $$)", true},
  };
  const GrayImage picture = grey(640, 480);
  for (const Case& c : cases) {
    const StandIn stand_in(c.body);
    const StepFindings qr = scan_qr_codes(picture.view(), stand_in.engines(), 20s);
    EXPECT_FALSE(qr.scanned) << c.name;
    EXPECT_EQ(qr.stopped_early, c.stopped_early) << c.name;
    const StepFindings text = scan_text(picture.view(), stand_in.engines(), 20s);
    EXPECT_FALSE(text.scanned) << c.name;
    EXPECT_EQ(text.stopped_early, c.stopped_early) << c.name;
    EXPECT_FALSE(scan_faces(picture.view(), stand_in.engines(), 20s).scanned) << c.name;
  }
}

// The real program: the picture arrives whole (its size and every row; the
// stride of a view into a larger picture is not sent), and each step runs.
TEST(EngineProcess, TheRecognisersReadTheWholePictureThroughTheSocket) {
  const GrayImage face = testing::load_gray(testing::fixture("face.jpg"));
  ASSERT_GT(face.width, 0u);
  // The portrait inside a wider picture, read through a view with a stride.
  const std::uint32_t W = face.width + 300;
  GrayImage wide{W, face.height, std::vector<std::uint8_t>(std::size_t(W) * face.height, 0)};
  for (std::uint32_t y = 0; y < face.height; ++y)
    std::copy(face.row(y), face.row(y) + face.width, wide.pixels.begin() + std::size_t(y) * W + 300);
  const GrayView inner{face.width, face.height, wide.pixels.data() + 300, W};
  const StepFindings in_view = scan_faces(inner, picture_engines(), testing::kAmpleStepTime);
  const StepFindings alone = scan_faces(face.view(), picture_engines(), testing::kAmpleStepTime);
  ASSERT_TRUE(in_view.scanned);
  ASSERT_EQ(in_view.findings.size(), 1u);
  EXPECT_EQ(in_view.findings, alone.findings);
}

// The face detector's own time (the step's share handed to it) ends the search of
// the enlarged strips, not that of the picture at its own scale: the faces found
// there are sent, with word that the search stopped, and the step ends by itself.
TEST(EngineProcess, FaceSearchOutOfTimeSendsTheFacesFoundAtItsOwnScale) {
  const GrayImage face = testing::load_gray(testing::fixture("face.jpg"));
  ASSERT_GT(face.width, 0u);
  const EngineReply reply =
      run_engine(*picture_engines(), engine_protocol::kStepFaces, face.view(), testing::kAmpleStepTime, 0ms);
  EXPECT_EQ(reply.ending, EngineReply::Ending::kRanThrough);
  EXPECT_TRUE(reply.engine_cut_short);
  const auto faces = std::count_if(reply.records.begin(), reply.records.end(), [](const engine_protocol::Record& r) {
    return r.kind == engine_protocol::Kind::kFace;
  });
  EXPECT_EQ(faces, 1);
}

}  // namespace
}  // namespace lomarin::picture
