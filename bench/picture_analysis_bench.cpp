// Analysis of a 12-megapixel photo with text, a QR code, a face and camera
// metadata (bench/make-picture-photo.sh), against the command-line pipeline a
// user would otherwise run on the same file in the same run: exiftool, zbarimg
// and tesseract (English, automatic page segmentation). Reports the median of
// several runs, the ratio (target: at most 0.8), each stage's share when run alone,
// and the three pixel steps run at once as the analysis runs them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "picture/analyze.hpp"
#include "median_time.hpp"
#include "picture/load.hpp"
#include "picture/metadata_scan.hpp"
#include "picture/pixel_scans.hpp"
#include "picture/preview.hpp"
#include "picture/raster.hpp"

extern char** environ;

using namespace lomarin::picture;
using lomarin::bench::median_ms;

namespace {

// Runs a program with its output thrown away; false when it could not run or failed.
bool run_tool(std::vector<std::string> argv, const std::vector<std::string>& extra_env = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_store(extra_env);
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PHOTO [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string photo = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  bool tools_ok = true;

  // The pipeline, one tool after another as a user would run them.
  const double exiftool = median_ms(runs, [&] { tools_ok &= run_tool({"exiftool", photo}); });
  // zbarimg exits 4 when it finds no code; it finds one here.
  const double zbarimg = median_ms(runs, [&] { tools_ok &= run_tool({"zbarimg", "-q", photo}); });
  const double tesseract =
      median_ms(runs, [&] { tools_ok &= run_tool({"tesseract", photo, "-", "-l", "eng", "--psm", "3"}); });
  const double tesseract_one =
      median_ms(runs, [&] { run_tool({"tesseract", photo, "-", "-l", "eng", "--psm", "3"}, {"OMP_THREAD_LIMIT=1"}); });
  const double pipeline = exiftool + zbarimg + tesseract;
  if (!tools_ok) std::fprintf(stderr, "warning: a pipeline tool failed or is missing\n");

  // The whole analysis, as post_analyze runs it.
  std::size_t findings = 0;
  bool ok = true;
  const double total = median_ms(runs, [&] {
    auto r = analyze_picture(photo);
    ok &= r.ok();
    if (r) findings = r->findings.size();
  });
  if (!ok) {
    std::fprintf(stderr, "analysis failed\n");
    return 1;
  }

  // Its stages, each on its own.
  auto loaded = load_picture(photo);
  if (!loaded) return 1;
  auto gray = to_gray8_luma(loaded->image);
  if (!gray) return 1;
  const GrayView view{gray->width(), gray->height(), gray->data(), gray->row_bytes()};
  const std::string_view bytes(reinterpret_cast<const char*>(loaded->bytes.data()), loaded->bytes.size());
  struct Stage {
    const char* name;
    double ms;
  };
  std::vector<Stage> stages = {
      {"load and decode", median_ms(runs, [&] { (void)load_picture(photo); })},
      {"grey copy", median_ms(runs, [&] { (void)to_gray8_luma(loaded->image); })},
      {"EXIF and XMP", median_ms(runs, [&] { (void)exif_findings(bytes), (void)xmp_findings(bytes); })},
      {"QR codes", median_ms(runs, [&] { (void)scan_qr_codes(view); })},
      {"text", median_ms(runs, [&] { (void)scan_text(view); })},
      {"faces", median_ms(runs, [&] { (void)scan_faces(view); })},
      {"preview", median_ms(runs, [&] { (void)make_preview(loaded->image); })},
  };
  double stage_sum = 0;
  for (const auto& s : stages) stage_sum += s.ms;
  // The analysis runs the three pixel steps at once.
  const double pixel_steps = median_ms(runs, [&] { (void)scan_pixels(view, picture_engines(), StepTimes{}); });

  std::printf("photo: %s (%u x %u), %zu findings, median of %d runs\n", photo.c_str(), loaded->image.width(),
              loaded->image.height(), findings, runs);
  std::printf("pipeline: exiftool %.0f ms + zbarimg %.0f ms + tesseract %.0f ms = %.0f ms\n", exiftool, zbarimg,
              tesseract, pipeline);
  std::printf("  (tesseract limited to one OpenMP thread: %.0f ms)\n", tesseract_one);
  std::printf("analysis: %.0f ms\n", total);
  for (const auto& s : stages) std::printf("  %-16s %7.0f ms  %5.1f %%\n", s.name, s.ms, 100.0 * s.ms / stage_sum);
  std::printf("  QR codes, text and faces at once, as the analysis runs them: %.0f ms\n", pixel_steps);
  const double ratio = total / pipeline;
  std::printf("ratio analysis / pipeline: %.2f (target at most 0.80) %s\n", ratio, ratio <= 0.8 ? "met" : "NOT met");
  // tesseract's OpenMP threads spin while they wait, so on a busy machine the
  // pipeline's time swings widely; the same ratio with it on one thread is steadier.
  const double ratio_one = total / (exiftool + zbarimg + tesseract_one);
  std::printf("ratio with tesseract on one thread: %.2f\n", ratio_one);
  return 0;
}
