// QR codes found on multi-code pictures (bench/make-qr-grids.sh): the picture
// check's QR step against zbarimg on the same files. For each file: the distinct
// codes each reads, how many of zbarimg's codes the step found, and the median
// time of several runs (the step: the grey copy sent to the recognisers' process
// and searched; zbarimg: the whole program).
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
  std::printf("%-26s %11s  %6s %9s  %7s %9s  %s\n", "picture", "size", "check", "time", "zbarimg", "time",
              "zbarimg's found");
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
    const double check_ms = median_ms(runs, [&] { found = scan_qr_codes(view); });
    std::set<std::string> check;
    for (const auto& f : found.findings) check.insert(f.label.rfind("QR code: ", 0) == 0 ? f.label.substr(9) : f.label);
    std::set<std::string> zbar;
    const double zbar_ms = median_ms(runs, [&] { zbar = zbarimg_codes(path); });
    std::size_t both = 0;
    for (const auto& t : zbar) both += check.count(t);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::printf("%-26s %5u x %-5u %6zu %6.0f ms  %7zu %6.0f ms  %3zu of %-3zu%s%s\n", name.c_str(), view.width,
                view.height, check.size(), check_ms, zbar.size(), zbar_ms, both, zbar.size(),
                both < zbar.size() ? "  MISSED some zbarimg reads" : "",
                found.scanned ? "" : "  (QR step not run through)");
    all = all && both == zbar.size() && found.scanned;
  }
  std::printf("every code zbarimg reads is found, within the step's time: %s\n", all ? "yes" : "NO");
  return 0;
}
