// QR codes found on multi-code pictures (bench/make-qr-grids.sh): the picture
// check's QR step against zbarimg on the same files. For each file: the distinct
// codes each reads, how many of zbarimg's codes the step found, how many of the
// codes placed in it (NAME.codes beside it, when there) the step found, the
// median time of several runs (the step, with its own time limit: the grey copy
// sent to the recognisers' process and searched; zbarimg: the whole program),
// and how the step ended: "scanned" when every run searched the picture through.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "median_time.hpp"
#include "picture/load.hpp"
#include "picture/pixel_scans.hpp"
#include "picture/raster.hpp"

using namespace lomarin::picture;
using lomarin::bench::median_ms;

namespace {

// The distinct texts zbarimg reads in `path` (one a line with --raw); the file
// name is a benchmark's own, never outside input.
// The texts listed one a line in `path`; none when there is no such file.
std::set<std::string> placed_codes(const std::string& path) {
  std::set<std::string> out;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) out.insert(s);
  }
  std::fclose(f);
  return out;
}

std::set<std::string> zbarimg_codes(const std::string& path) {
  std::set<std::string> out;
  const std::string command = "zbarimg -q --raw '" + path + "' 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) out.insert(s);
  }
  ::pclose(p);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS PICTURE...\n", argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  bool all = true;
  std::printf("%-32s %13s  %5s %9s %-13s  %7s %9s  %-15s  %s\n", "picture", "size", "check", "time", "ended", "zbarimg",
              "time", "zbarimg's found", "placed found");
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    auto loaded = load_picture(path);
    if (!loaded) {
      std::fprintf(stderr, "%s: cannot be loaded\n", path.c_str());
      return 1;
    }
    auto gray = to_gray8_luma(loaded->image);
    if (!gray) return 1;
    const GrayView view{gray->width(), gray->height(), gray->data(), gray->row_bytes()};
    StepFindings found;
    int scanned = 0, stopped = 0;
    const double check_ms = median_ms(runs, [&] {
      found = scan_qr_codes(view);
      scanned += found.scanned ? 1 : 0;
      stopped += found.stopped_early ? 1 : 0;
    });
    const char* ended = scanned == runs ? "scanned" : stopped > 0 ? "stopped early" : "not run";
    std::set<std::string> check;
    for (const auto& f : found.findings) check.insert(f.label.rfind("QR code: ", 0) == 0 ? f.label.substr(9) : f.label);
    std::set<std::string> zbar;
    const double zbar_ms = median_ms(runs, [&] { zbar = zbarimg_codes(path); });
    std::size_t both = 0;
    for (const auto& t : zbar) both += check.count(t);
    const std::set<std::string> placed = placed_codes(path.substr(0, path.find_last_of('.')) + ".codes");
    std::size_t placed_found = 0;
    for (const auto& t : placed) placed_found += check.count(t);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    char placed_column[32] = "-";
    if (!placed.empty()) std::snprintf(placed_column, sizeof placed_column, "%zu of %zu", placed_found, placed.size());
    char zbar_column[32];
    std::snprintf(zbar_column, sizeof zbar_column, "%zu of %zu", both, zbar.size());
    std::printf("%-32s %5u x %-5u  %5zu %6.0f ms %-13s  %7zu %6.0f ms  %-15s  %s%s\n", name.c_str(), view.width,
                view.height, check.size(), check_ms, ended, zbar.size(), zbar_ms, zbar_column, placed_column,
                both < zbar.size() ? "  MISSED some zbarimg reads" : "");
    all = all && both == zbar.size() && scanned == runs;
  }
  std::printf("every code zbarimg reads is found, within the step's time: %s\n", all ? "yes" : "NO");
  return 0;
}
