// The picture check on everyday pictures (bench/make-everyday-pictures.sh): for
// each picture of the manifest, the items a careful person would point out, and
// of the analysis's findings those that stand for one of them, those that read
// one of them wrongly or only in part, those that repeat an item already found,
// and those that stand for nothing in the picture (invented); with the time of
// the text and face steps, each run alone on the picture's grey copy.
//
// It uses only the picture library's public entry points, so that
// bench/everyday.sh can build this same source against an earlier tree of the
// program and set the two side by side: one run writes its figures with --tsv,
// the other reads them with --before and prints both.
//
// Usage: bench_everyday_pictures [--tsv OUT] [--before FILE] [--before-name NAME] [--name NAME] MANIFEST
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "picture/analyze.hpp"
#include "picture/load.hpp"
#include "picture/pixel_scans.hpp"
#include "picture/raster.hpp"

using namespace lomarin::picture;

namespace {

struct Expected {
  std::string kind;
  std::string value;                  // as a person reads it; empty for a face
  double x = 0, y = 0, w = 0, h = 0;  // a face's box in pixels
  bool found = false;
};

struct Picture {
  std::string file;
  std::vector<Expected> items;
};

// One picture's figures, as written with --tsv and read with --before.
struct Figures {
  std::size_t to_find = 0;
  std::size_t found = 0;
  std::size_t misread = 0;
  std::size_t repeated = 0;
  std::size_t invented = 0;
  double text_ms = 0;
  double faces_ms = 0;
  double analysis_ms = 0;
  std::string note;  // the steps that did not run through
};

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, sep)) out.push_back(field);
  return out;
}

// Without white space and in lower case: "DE89 3704…" and "DE8937 04…" are the
// same reading, as are "Inbox" and "INBOX".
std::string normalised(const std::string& s) {
  std::string out;
  for (unsigned char c : s)
    if (!std::isspace(c)) out += static_cast<char>(std::tolower(c));
  return out;
}

std::vector<Picture> read_manifest(const std::string& path) {
  std::vector<Picture> pictures;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto fields = split(line, '\t');
    Picture p{fields[0], {}};
    for (std::size_t i = 1; i < fields.size(); ++i) {
      const auto colon = fields[i].find(':');
      if (colon == std::string::npos) continue;
      Expected e;
      e.kind = fields[i].substr(0, colon);
      e.value = fields[i].substr(colon + 1);
      if (e.kind == "face") {
        const auto box = split(e.value, ',');
        if (box.size() != 4) continue;
        e.x = std::atof(box[0].c_str()), e.y = std::atof(box[1].c_str());
        e.w = std::atof(box[2].c_str()), e.h = std::atof(box[3].c_str());
        e.value.clear();
      }
      p.items.push_back(e);
    }
    pictures.push_back(std::move(p));
  }
  return pictures;
}

// The text a finding read: its label after "Kind: ".
std::string read_value(const Finding& f) {
  const auto colon = f.label.find(": ");
  return colon == std::string::npos ? f.label : f.label.substr(colon + 2);
}

std::string describe(const Expected& e) {
  if (e.kind != "face") return e.kind + " \"" + e.value + "\"";
  char box[96];
  std::snprintf(box, sizeof box, "face %.0f px wide at %.0f,%.0f", e.w, e.x, e.y);
  return box;
}

std::string shown(const Finding& f) { return f.kind + " \"" + read_value(f) + "\""; }

template <typename F>
double time_ms(F&& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Why the faces were not scanned. The same source is built against the baseline
// build, whose reply has no word for a face search cut short.
template <class Reply>
const char* faces_note(const Reply& r) {
  if constexpr (requires { r.faces_stopped_early; }) {
    if (r.faces_stopped_early) return "faces cut short; ";
  }
  return "faces not scanned; ";
}

// Runs the analysis on one picture and sets its findings against the items;
// prints what was missed, misread, repeated and invented.
Figures measure(const std::string& folder, Picture& p) {
  Figures fig;
  fig.to_find = p.items.size();
  const std::string path = folder + "/" + p.file;
  std::optional<lomarin::Result<AnalysisResult>> result;
  fig.analysis_ms = time_ms([&] { result.emplace(analyze_picture(path)); });
  if (!*result) {
    fig.note = "analysis failed";
    std::printf("  %s: the analysis failed\n", p.file.c_str());
    return fig;
  }
  const AnalysisResult& r = **result;
  if (!r.text_scanned) fig.note += r.text_stopped_early ? "text cut short; " : "text not scanned; ";
  if (!r.faces_scanned) fig.note += faces_note(r);

  std::vector<std::string> lines;
  std::vector<const Finding*> text;
  for (const Finding& f : r.findings) {
    if (f.kind == "face") {
      if (!f.region) {
        ++fig.invented;
        lines.push_back("invented: a face without a place");
        continue;
      }
      const double cx = (f.region->x + f.region->w / 2) * r.width;
      const double cy = (f.region->y + f.region->h / 2) * r.height;
      Expected* hit = nullptr;
      for (Expected& e : p.items)
        if (e.kind == "face" && cx >= e.x && cx <= e.x + e.w && cy >= e.y && cy <= e.y + e.h &&
            (!hit || (hit->found && !e.found)))
          hit = &e;
      char where[96];
      std::snprintf(where, sizeof where, "a face %.0f px wide at %.0f,%.0f", f.region->w * r.width,
                    f.region->x * r.width, f.region->y * r.height);
      if (!hit) {
        ++fig.invented;
        lines.push_back(std::string("invented: ") + where);
      } else if (hit->found) {
        ++fig.repeated;
        lines.push_back(std::string("repeated: ") + where);
      } else {
        hit->found = true;
        ++fig.found;
      }
      continue;
    }
    text.push_back(&f);
  }
  // Text findings: first those that read an item exactly, then the others,
  // so that a partial reading never takes the place of an exact one.
  std::vector<const Finding*> other;
  for (const Finding* f : text) {
    const std::string value = normalised(read_value(*f));
    Expected* same = nullptr;
    for (Expected& e : p.items)
      if (e.kind == f->kind && normalised(e.value) == value && (!same || (same->found && !e.found))) same = &e;
    if (!same) {
      other.push_back(f);
    } else if (same->found) {
      ++fig.repeated;
      lines.push_back("repeated: " + shown(*f));
    } else {
      same->found = true;
      ++fig.found;
    }
  }
  for (const Finding* f : other) {
    const std::string value = normalised(read_value(*f));
    Expected* part = nullptr;
    for (Expected& e : p.items) {
      const std::string want = normalised(e.value);
      if (e.kind == f->kind && !value.empty() &&
          (want.find(value) != std::string::npos || value.find(want) != std::string::npos) &&
          (!part || (part->found && !e.found)))
        part = &e;
    }
    if (!part) {
      ++fig.invented;
      lines.push_back("invented: " + shown(*f));
    } else if (part->found) {
      ++fig.repeated;
      lines.push_back("repeated in part: " + shown(*f) + " beside " + describe(*part));
    } else {
      ++fig.misread;
      lines.push_back("misread: " + shown(*f) + " for " + describe(*part));
    }
  }
  std::vector<std::string> missed;
  for (const Expected& e : p.items)
    if (!e.found) missed.push_back("missed: " + describe(e));
  lines.insert(lines.begin(), missed.begin(), missed.end());

  // Each step alone on the grey copy, as the analysis hands it over.
  if (auto loaded = load_picture(path)) {
    if (auto gray = to_gray8_luma(loaded->image)) {
      const GrayView view{gray->width(), gray->height(), gray->data(), gray->row_bytes()};
      fig.text_ms = time_ms([&] { (void)scan_text(view); });
      fig.faces_ms = time_ms([&] { (void)scan_faces(view); });
    }
  }
  if (!lines.empty() || !fig.note.empty()) {
    std::printf("  %s:%s%s\n", p.file.c_str(), fig.note.empty() ? "" : " ", fig.note.c_str());
    for (const auto& l : lines) std::printf("    %s\n", l.c_str());
  }
  std::fflush(stdout);
  return fig;
}

std::map<std::string, Figures> read_figures(const std::string& path) {
  std::map<std::string, Figures> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto f = split(line, '\t');
    if (f.size() < 9) continue;
    Figures fig;
    fig.to_find = std::strtoul(f[1].c_str(), nullptr, 10);
    fig.found = std::strtoul(f[2].c_str(), nullptr, 10);
    fig.misread = std::strtoul(f[3].c_str(), nullptr, 10);
    fig.repeated = std::strtoul(f[4].c_str(), nullptr, 10);
    fig.invented = std::strtoul(f[5].c_str(), nullptr, 10);
    fig.text_ms = std::atof(f[6].c_str());
    fig.faces_ms = std::atof(f[7].c_str());
    fig.analysis_ms = std::atof(f[8].c_str());
    if (f.size() > 9) fig.note = f[9];
    out[f[0]] = fig;
  }
  return out;
}

std::string counts(const Figures& f) {
  char s[64];
  std::snprintf(s, sizeof s, "%3zu %3zu %3zu %3zu", f.found, f.misread, f.repeated, f.invented);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tsv, before_file, before_name = "before", name = "this build", manifest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--tsv" || a == "--before" || a == "--before-name" || a == "--name") && i + 1 < argc) {
      (a == "--tsv" ? tsv : a == "--before" ? before_file : a == "--before-name" ? before_name : name) = argv[++i];
    } else {
      manifest = a;
    }
  }
  if (manifest.empty()) {
    std::fprintf(stderr,
                 "usage: %s [--tsv OUT] [--before FILE] [--before-name NAME] "
                 "[--name NAME] MANIFEST\n",
                 argv[0]);
    return 2;
  }
  std::vector<Picture> pictures = read_manifest(manifest);
  if (pictures.empty()) {
    std::fprintf(stderr, "%s: no pictures\n", manifest.c_str());
    return 1;
  }
  const auto slash = manifest.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : manifest.substr(0, slash);
  const std::map<std::string, Figures> before =
      before_file.empty() ? std::map<std::string, Figures>{} : read_figures(before_file);
  if (!before_file.empty() && before.empty()) {
    std::fprintf(stderr, "%s: no figures of the earlier build\n", before_file.c_str());
    return 1;
  }

  std::printf("%s: what was missed, misread, repeated or invented\n", name.c_str());
  std::vector<Figures> figures;
  for (Picture& p : pictures) figures.push_back(measure(folder, p));

  if (!tsv.empty()) {
    std::FILE* out = std::fopen(tsv.c_str(), "w");
    if (!out) return 1;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const Figures& f = figures[i];
      std::fprintf(out, "%s\t%zu\t%zu\t%zu\t%zu\t%zu\t%.0f\t%.0f\t%.0f\t%s\n", pictures[i].file.c_str(), f.to_find,
                   f.found, f.misread, f.repeated, f.invented, f.text_ms, f.faces_ms, f.analysis_ms, f.note.c_str());
    }
    std::fclose(out);
  }

  // The table: per picture the items to find; per build found, misread,
  // repeated and invented findings, and the text and face steps' times.
  const bool both = !before.empty();
  std::printf("\n%-38s %4s", "picture", "find");
  if (both) std::printf("  %-15.15s", before_name.c_str());
  std::printf("  %-15.15s  %-15s  %s\n", name.c_str(), "text step, ms", "face step, ms");
  std::printf("%-38s %4s", "", "");
  if (both) std::printf("  %-15s", "fnd mis rep inv");
  std::printf("  fnd mis rep inv%s\n", both ? "   before    now    before    now" : "");
  Figures total, total_before;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Figures& f = figures[i];
    std::printf("%-38s %4zu", pictures[i].file.c_str(), f.to_find);
    std::string notes = f.note;
    if (both) {
      const auto b = before.find(pictures[i].file);
      const Figures fb = b == before.end() ? Figures{} : b->second;
      if (b == before.end()) notes += "not in the earlier run; ";
      if (!fb.note.empty()) notes += "before: " + fb.note;
      std::printf("  %s  %s  %7.0f %6.0f  %7.0f %6.0f", counts(fb).c_str(), counts(f).c_str(), fb.text_ms, f.text_ms,
                  fb.faces_ms, f.faces_ms);
      total_before.found += fb.found, total_before.misread += fb.misread;
      total_before.repeated += fb.repeated, total_before.invented += fb.invented;
    } else {
      std::printf("  %s  %7.0f %6s  %7.0f", counts(f).c_str(), f.text_ms, "", f.faces_ms);
    }
    if (!notes.empty()) std::printf("  (%s)", notes.c_str());
    std::printf("\n");
    total.to_find += f.to_find, total.found += f.found, total.misread += f.misread;
    total.repeated += f.repeated, total.invented += f.invented;
  }
  std::printf("%-38s %4zu", "all pictures", total.to_find);
  if (both) std::printf("  %s", counts(total_before).c_str());
  std::printf("  %s\n", counts(total).c_str());
  std::printf(
      "fnd: items found; mis: findings that read an item wrongly or in "
      "part; rep: a second finding of an\n"
      "item; inv: findings of nothing a person would point out. Step "
      "times: each step alone, one run.\n");
  const auto share = [&](const Figures& f) { return total.to_find ? 100.0 * f.found / total.to_find : 0.0; };
  if (both)
    std::printf(
        "items found: %zu of %zu (%.0f %%) %s, %zu (%.0f %%) %s; "
        "invented: %zu, %zu\n",
        total_before.found, total.to_find, share(total_before), before_name.c_str(), total.found, share(total),
        name.c_str(), total_before.invented, total.invented);
  else
    std::printf("items found: %zu of %zu (%.0f %%); invented: %zu\n", total.found, total.to_find, share(total),
                total.invented);
  std::printf("every item found and none misread or invented: %s\n",
              total.found == total.to_find && total.invented == 0 && total.misread == 0 ? "yes" : "NO");
  return 0;
}
