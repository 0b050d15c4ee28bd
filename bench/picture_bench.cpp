// The picture check on a 12-megapixel JPEG: the preview (decode, area-averaging
// resize to 1600 × 1200, JPEG at quality 75, Base64) and an export with three
// blurred areas and one covered area (decode, pixelate and blur, cover, JPEG at
// quality 92), against ImageMagick's convert doing the same decode, resize, blurs
// and encode in the same run. Each run is a fresh process, so its wall time and
// peak memory are its own; the figures are medians.
//
// Then three memory bounds, as peak memory above the floor of a forked process
// measured in the same run: loading a small PNG whose compressed text chunks
// would inflate to hundreds of megabytes (target: under 64 MB), the whole
// analysis of a small PNG whose EXIF Make fills the file size allowed (target:
// within the 512 MiB budget, a reply of a few KB), and the whole analysis of the
// largest picture allowed, 12000 × 12000 RGB, as stored and stored on its side
// with Orientation 6 (target: within the same 512 MiB budget; the recognisers'
// processes are reported beside it), with the load alone of both.
// Between them, the worst EXIF walks built (pointers fanning out into junk): the
// whole analysis's time and peak, and the walk's own time and work. Beside them
// the EXIF and XMP steps over a PNG of the largest size allowed made of text
// chunks, the most those steps inflate and decode: their time and their peak
// above the file held in memory (target: under 1 s and 64 MB).
//
// Last, the worst case of each pixel step: pictures that once kept a step busy
// for minutes or more, each step timed on its own with its answer, against the
// step's time (`engines.hpp`).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "picture/analyze.hpp"
#include "picture/blur.hpp"
#include "picture/encode.hpp"
#include "picture/export.hpp"
#include "picture/engines.hpp"
#include "picture/load.hpp"
#include "picture/metadata_scan.hpp"
#include "picture/pixel_scans.hpp"
#include "picture/png_limits.hpp"
#include "picture/preview.hpp"
#include "picture/records.hpp"
#include "picture/source_stamp.hpp"

using namespace lomarin;
using namespace lomarin::picture;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr std::uint32_t kW = 4000, kH = 3000;

struct Run {
  double seconds = 0;
  double peak_mb = 0;
  bool ok = false;
};

Run measure_child(const std::function<bool()>& work) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.peak_mb = usage.ru_maxrss / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

Run measure_command(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.peak_mb = usage.ru_maxrss / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

Run median(std::vector<Run> runs) {
  for (const auto& r : runs)
    if (!r.ok) return r;
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run m = runs[runs.size() / 2];
  double peak = 0;
  for (const auto& r : runs) peak = std::max(peak, r.peak_mb);
  m.peak_mb = peak;
  return m;
}

Run repeat(int n, const std::function<Run()>& once) {
  std::vector<Run> runs;
  for (int i = 0; i < n; ++i) runs.push_back(once());
  return median(runs);
}

// A photograph-like test picture: smooth gradients with fine detail and noise.
bool write_test_picture(const fs::path& path, std::uint32_t w = kW, std::uint32_t h = kH, int quality = 90) {
  auto r = Raster::create(w, h, PixelLayout::Rgb);
  if (!r) return false;
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = r->row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>((seed >> 24) & 15) - 8;
      const int detail = ((x / 7 + y / 5) % 9) * 3;
      row[x * 3 + 0] = static_cast<std::uint8_t>(std::clamp(int(x * 255 / w) + noise + detail, 0, 255));
      row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(int(y * 255 / h) + noise, 0, 255));
      row[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(128 + int((x ^ y) & 63) + noise, 0, 255));
    }
  }
  auto jpeg = encode_jpeg(*r, quality);
  if (!jpeg) return false;
  std::ofstream(path, std::ios::binary).write(jpeg->data(), static_cast<std::streamsize>(jpeg->size()));
  return true;
}

// A copy of the JPEG `from` with an EXIF block holding only the Orientation tag
// (a SHORT of `value`) in an APP1 segment right after its start.
bool write_with_orientation(const fs::path& from, const fs::path& to, std::uint16_t value) {
  std::string jpeg(fs::file_size(from), '\0');
  std::ifstream(from, std::ios::binary).read(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
  if (jpeg.size() < 2) return false;
  std::string tiff("II*\0\x08\0\0\0", 8);
  const unsigned char entry[] = {1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<unsigned char>(value & 0xFF),
                                 static_cast<unsigned char>(value >> 8), 0, 0, 0, 0, 0, 0};
  tiff.append(reinterpret_cast<const char*>(entry), sizeof entry);  // one field, then no next directory
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  std::string segment = "\xFF\xE1";
  segment += static_cast<char>((body.size() + 2) >> 8);
  segment += static_cast<char>((body.size() + 2) & 0xFF);
  jpeg.insert(2, segment + body);
  std::ofstream(to, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
  return true;
}

std::string png_chunk(const char* type, const std::string& data) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((data.size() >> (24 - 8 * i)) & 0xFF));
  const std::string body = std::string(type, 4) + data;
  out += body;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (24 - 8 * i)) & 0xFF));
  return out;
}

// A 1 × 1 grey PNG carrying 24 zTXt chunks that each inflate to almost 16 MiB.
bool write_text_bomb(const fs::path& path) {
  const std::string zeros((16u << 20) - 64, 'A');
  uLongf length = compressBound(static_cast<uLong>(zeros.size()));
  std::string packed(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(zeros.data()),
                static_cast<uLong>(zeros.size()), 9) != Z_OK)
    return false;
  packed.resize(length);
  const unsigned char ihdr[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += png_chunk("IHDR", std::string(reinterpret_cast<const char*>(ihdr), 13));
  for (int i = 0; i < 24; ++i) png += png_chunk("zTXt", std::string("Comment\0\0", 9) + packed);
  // One grey pixel: filter byte 0, value 0x80.
  const unsigned char raw[2] = {0, 0x80};
  uLongf idat_length = compressBound(2);
  std::string idat(idat_length, '\0');
  compress2(reinterpret_cast<Bytef*>(idat.data()), &idat_length, raw, 2, 9);
  idat.resize(idat_length);
  png += png_chunk("IDAT", idat);
  png += png_chunk("IEND", "");
  std::ofstream(path, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  return true;
}

// TIFF numbers in either byte order, for the EXIF blocks below.
struct TiffWriter {
  bool big = false;
  std::string out;
  void u16(unsigned v) {
    out.push_back(static_cast<char>(big ? (v >> 8) & 0xFF : v & 0xFF));
    out.push_back(static_cast<char>(big ? v & 0xFF : (v >> 8) & 0xFF));
  }
  void u32(std::uint32_t v) {
    u16(big ? v >> 16 : v & 0xFFFF);
    u16(big ? v & 0xFFFF : v >> 16);
  }
  void entry(unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  }
  void header() {
    out = big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    u32(8);
  }
};

// An EXIF block of one Make of `make_bytes` NUL bytes.
std::string huge_make_block(std::uint32_t make_bytes) {
  TiffWriter t;
  t.header();
  t.u16(1);                           // one field in the main directory
  t.entry(271, 2, make_bytes, 26);    // Make, ASCII, its value right after the directory
  t.u32(0);                           // no next directory
  t.out.append(make_bytes, '\0');
  return std::move(t.out);
}

constexpr unsigned kExifPointer = 0x8769, kGpsPointer = 0x8825, kInteroperabilityPointer = 0xA005;

// Pointers fanning out into junk, as a crafted file may hold them: the main
// directory holds 1500 Exif pointers, each to an Exif directory of its own of 2000
// interoperability pointers, each to an offset of its own in a run of 0xFF bytes,
// where every offset reads as a directory of 65535 entries of an unknown type.
// Nothing in it is a field, so every pointer is followed: unbounded, 3 million
// directories and some 2 x 10^11 entries. A 39.8 MB block.
std::string fan_into_junk_block() {
  constexpr std::uint32_t kExifs = 1500, kInterops = 2000, kRun = 3800000;
  constexpr std::uint32_t exif = 8 + 2 + 12 * kExifs + 4, exif_size = 2 + 12 * kInterops + 4;
  constexpr std::uint32_t run = exif + kExifs * exif_size;
  TiffWriter t;
  t.header();
  t.u16(kExifs);
  for (std::uint32_t i = 0; i < kExifs; ++i) t.entry(kExifPointer, 4, 1, exif + i * exif_size);
  t.u32(0);
  for (std::uint32_t i = 0, into_run = 0; i < kExifs; ++i) {
    t.u16(kInterops);
    for (std::uint32_t j = 0; j < kInterops; ++j) t.entry(kInteroperabilityPointer, 4, 1, run + into_run++);
    t.u32(0);
  }
  t.out.append(kRun, '\xFF');
  return std::move(t.out);
}

// The costliest walk found within the walk's budget: every entry a pointer to a
// directory already read. The main directory holds 20 Exif pointers to Exif
// directories that overlap in one run of GPS pointers, each reading the rest of
// the run (the count a big-endian pointer's last two bytes give, 0xFFFF); every
// GPS pointer leads to one empty directory, read once and looked up again for
// each of them. Unbounded, 1.3 million entries; a 1.3 MB block.
std::string pointers_to_one_directory_block() {
  constexpr std::uint32_t kExifs = 20, kRunEntries = 100000;
  constexpr std::uint32_t run = 8 + 2 + 12 * kExifs + 4 + 2;  // past the main directory, two bytes over
  constexpr std::uint32_t empty = ((run + 12 * kRunEntries) | 0xFFFF) + 0x10000;  // its last two bytes 0xFFFF
  TiffWriter t{true, {}};
  t.header();
  t.u16(kExifs);
  for (std::uint32_t i = 0; i < kExifs; ++i) t.entry(kExifPointer, 4, 1, run - 2 + 12 * (i + 1));
  t.u32(0);
  t.out.append(run - t.out.size(), '\0');
  for (std::uint32_t i = 0; i < kRunEntries; ++i) t.entry(kGpsPointer, 4, 1, empty);
  t.out.append(empty + 16 - t.out.size(), '\0');
  return std::move(t.out);
}

std::string deflated(const std::string& bytes) {
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), 6) != Z_OK)
    return {};
  out.resize(length);
  return out;
}

// A 40 MiB 1 × 1 PNG of text chunks, the most the EXIF and XMP steps inflate and
// decode of one file: a raw EXIF profile whose hex text fills the chunk cap (a
// Make of about 8 MiB), two XMP hex profiles without the marker whose plain text
// fills the cap, XMP chunks and compressed XMP hex profiles without the marker
// that together inflate to the XMP step's bounds and past them, then small
// compressed comments up to the file limit.
bool write_text_chunks_png(const fs::path& path) {
  std::size_t block = (kPngChunkLimit - 16) / 73 * 36;
  const auto text_size = [](std::size_t n) { return 15 + 2 * n + (2 * n + 71) / 72; };
  while (text_size(block) > kPngChunkLimit) --block;
  const std::string tiff = huge_make_block(static_cast<std::uint32_t>(block - 6 - 26));
  std::string text = "\nexif\n";
  char length[16];
  std::snprintf(length, sizeof length, "%8zu\n", block);
  text += length;
  const std::string exif = std::string("Exif\0\0", 6) + tiff;
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < exif.size(); ++i) {
    const auto b = static_cast<unsigned char>(exif[i]);
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
    if (i % 36 == 35 || i + 1 == exif.size()) text += '\n';
  }
  if (text.size() > kPngChunkLimit) return false;
  const unsigned char ihdr[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += png_chunk("IHDR", std::string(reinterpret_cast<const char*>(ihdr), 13));
  png += png_chunk("zTXt", std::string("Raw profile type exif\0\0", 23) + deflated(text));
  // The XMP profiles: hex digits as far as the text may go, of the bytes "a" (no marker).
  std::string xmp_text = "\nxmp\n";
  std::snprintf(length, sizeof length, "%8zu\n", block);
  xmp_text += length;
  for (std::size_t i = 0; i < block; ++i) xmp_text += (i % 36 == 35 || i + 1 == block) ? "61\n" : "61";
  xmp_text.resize(std::min(xmp_text.size(), kPngChunkLimit));
  for (int i = 0; i < 2; ++i) png += png_chunk("tEXt", std::string("Raw profile type xmp\0", 21) + xmp_text);
  const std::string xmp = png_chunk("iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) +
                                                deflated(std::string(kPngInflateLimit / kPngInflateChunks, ' ')));
  const std::string xmp_profile =
      png_chunk("zTXt", std::string("Raw profile type xmp\0\0", 22) +
                            deflated(xmp_text.substr(0, kPngInflateLimit / kPngInflateChunks)));
  for (std::size_t i = 0; i < kPngInflateChunks; ++i) png += xmp_profile + xmp;
  const unsigned char raw[2] = {0, 0x80};
  uLongf idat_length = compressBound(2);
  std::string idat(idat_length, '\0');
  compress2(reinterpret_cast<Bytef*>(idat.data()), &idat_length, raw, 2, 9);
  idat.resize(idat_length);
  const std::string end = png_chunk("IDAT", idat) + png_chunk("IEND", "");
  const std::string comment = png_chunk("zTXt", std::string("Comment\0\0", 9) + deflated("x"));
  while (png.size() + comment.size() + end.size() <= kMaxPictureFileBytes) png += comment;
  png += end;
  std::ofstream(path, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  return true;
}

// The EXIF and XMP steps over a file read into memory, in a fresh process: their
// time, and the process's peak once the file was read and after the steps.
struct Steps {
  double ms = 0;
  double read_peak_mb = 0;
  double peak_mb = 0;
  std::size_t findings = 0;
  bool ok = false;
};

Steps measure_metadata_steps(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Read into a buffer of the file's size, as the picture check reads it, so that
    // the read's own peak is the file's size.
    std::string bytes(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    rusage read{}, done{};
    ::getrusage(RUSAGE_SELF, &read);
    const auto start = Clock::now();
    const std::size_t found = exif_findings(bytes).size() + xmp_findings(bytes).size();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &done);
    const double figures[4] = {ms, read.ru_maxrss / 1024.0, done.ru_maxrss / 1024.0, double(found)};
    (void)!::write(fds[1], figures, sizeof figures);
    ::_exit(bytes.empty() ? 1 : 0);
  }
  ::close(fds[1]);
  double figures[4] = {0, 0, 0, 0};
  const bool read_all = ::read(fds[0], figures, sizeof figures) == sizeof figures;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {figures[0], figures[1], figures[2], std::size_t(figures[3]),
          read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// A 64 × 64 grey PNG whose eXIf chunk holds `tiff`.
bool write_png_with_exif(const fs::path& path, const std::string& tiff) {
  std::vector<unsigned char> raw;
  for (int y = 0; y < 64; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), 64, 0x80);
  }
  uLongf idat_length = compressBound(static_cast<uLong>(raw.size()));
  std::string idat(idat_length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(idat.data()), &idat_length, raw.data(), static_cast<uLong>(raw.size()), 9) !=
      Z_OK)
    return false;
  idat.resize(idat_length);
  const unsigned char ihdr[13] = {0, 0, 0, 64, 0, 0, 0, 64, 8, 0, 0, 0, 0};
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += png_chunk("IHDR", std::string(reinterpret_cast<const char*>(ihdr), 13));
  png += png_chunk("eXIf", tiff);
  png += png_chunk("IDAT", idat);
  png += png_chunk("IEND", "");
  std::ofstream(path, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  return true;
}

std::string geometry(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y) {
  return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
}


// The whole analysis in a fresh process: its wall time, its own peak, the
// largest peak among the recognisers' processes it started (one per pixel step,
// the three at once, each with its address space capped), and the size of its
// reply to the page without the preview picture.
struct Analysed {
  Run run;
  double engines_peak_mb = 0;
  double reply_kb = 0;
};

Analysed measure_analysis(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto result = analyze_picture(path);
    long reply_bytes = -1;
    if (result) {
      const Json json = analysis_result_to_json(*result);
      reply_bytes = static_cast<long>(json.dump().size() - json["preview"].get<std::string>().size());
    }
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    const long figures[3] = {self.ru_maxrss, children.ru_maxrss, reply_bytes};
    (void)!::write(fds[1], figures, sizeof figures);
    ::_exit(result ? 0 : 1);
  }
  ::close(fds[1]);
  long figures[3] = {0, 0, -1};
  (void)!::read(fds[0], figures, sizeof figures);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Analysed a;
  a.run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  a.run.peak_mb = figures[0] / 1024.0;
  a.run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && figures[2] >= 0;
  a.engines_peak_mb = figures[1] / 1024.0;
  a.reply_kb = figures[2] / 1024.0;
  return a;
}

// Grey pictures that once kept a step busy far past any reasonable time.
struct Grey {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> px;
  GrayView view() const { return {w, h, px.data(), w}; }
};

// Corner-mark shapes (a 7 x 7 unit ring, a light ring, a 3 x 3 centre), `module`
// pixels a unit, one unit apart; `checkered` leaves every other dark pixel white
// (no mark at full size, solid ones in a copy reduced to a third).
Grey corner_marks(std::uint32_t side, std::uint32_t module, bool checkered) {
  Grey g{side, side, std::vector<std::uint8_t>(std::size_t(side) * side, 255)};
  const std::uint32_t tile = 9 * module;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      const int u = int((x % tile) / module) - 1, v = int((y % tile) / module) - 1;
      if (u < 0 || v < 0 || u > 6 || v > 6) continue;
      const int ring = std::min(std::min(u, v), std::min(6 - u, 6 - v));
      if (ring != 1 && !(checkered && (x + y) % 2)) g.px[std::size_t(y) * side + x] = 0;
    }
  return g;
}

Grey random_dots(std::uint32_t w, std::uint32_t h) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> draw(0, 9);
  Grey g{w, h, std::vector<std::uint8_t>(std::size_t(w) * h)};
  for (auto& p : g.px) p = draw(random) == 0 ? 0 : 255;
  return g;
}

Grey thin_stripes(std::uint32_t side) {
  Grey g{side, side, std::vector<std::uint8_t>(std::size_t(side) * side)};
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) g.px[std::size_t(y) * side + x] = (x / 2) % 2 ? 255 : 0;
  return g;
}

// Times each pixel step over `picture` with the steps' own times; prints one line
// and keeps each step's longest time.
void worst_case(const char* what, const Grey& picture, double worst[3]) {
  const auto timed = [](const std::function<StepFindings()>& step, double& seconds) {
    const auto start = Clock::now();
    StepFindings found = step();
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return found;
  };
  double t[3] = {0, 0, 0};
  const StepFindings qr = timed([&] { return scan_qr_codes(picture.view()); }, t[0]);
  const StepFindings text = timed([&] { return scan_text(picture.view()); }, t[1]);
  const StepFindings faces = timed([&] { return scan_faces(picture.view()); }, t[2]);
  const auto answer = [](const StepFindings& f) {
    return f.scanned ? "scanned" : f.stopped_early ? "stopped early" : "not scanned";
  };
  std::printf("%-44s QR %5.1f s (%s, %zu found) | text %5.1f s (%s) | faces %5.1f s (%s)\n", what, t[0], answer(qr),
              qr.findings.size(), t[1], answer(text), t[2], answer(faces));
  for (int i = 0; i < 3; ++i) worst[i] = std::max(worst[i], t[i]);
}
}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("lomarin-picture-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path input = dir / "photo.jpg";
  if (!write_test_picture(input)) {
    std::fprintf(stderr, "could not make the test picture\n");
    return 1;
  }
  const std::string convert = fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
  const int runs = std::getenv("LOMARIN_BENCH_RUNS") ? std::atoi(std::getenv("LOMARIN_BENCH_RUNS")) : 5;
  const double decoded_mb = kW * kH * 3 / (1024.0 * 1024.0);

  // Three blurred areas (a face, a line of text, a large area) and one covered.
  const std::vector<Redaction> redactions{{0.1f, 0.1f, 0.1f, 0.1f, RedactionMode::Blur},
                                          {0.3f, 0.6f, 0.4f, 0.05f, RedactionMode::Blur},
                                          {0.5f, 0.2f, 0.45f, 0.5f, RedactionMode::Blur},
                                          {0.05f, 0.8f, 0.2f, 0.1f, RedactionMode::Cover}};

  // ImageMagick: the same boxes, the same reduced sizes, the same sigmas.
  std::vector<std::string> im_export{convert, input.string()};
  for (const auto& r : redactions) {
    const PixelBox b = *redaction_box(r, kW, kH);
    if (r.mode == RedactionMode::Cover) {
      im_export.insert(im_export.end(), {"-fill", "#111317", "-draw",
                                         "rectangle " + std::to_string(b.x0) + "," + std::to_string(b.y0) + " " +
                                             std::to_string(b.x1 - 1) + "," + std::to_string(b.y1 - 1)});
      continue;
    }
    const BlurPlan plan = plan_blur(b.w(), b.h());
    char sigma[32];
    std::snprintf(sigma, sizeof sigma, "0x%.3f", plan.sigma);
    im_export.insert(im_export.end(),
                     {"(", "+clone", "-crop", geometry(b.w(), b.h(), b.x0, b.y0), "+repage", "-filter", "Triangle",
                      "-resize", std::to_string(plan.small_w) + "x" + std::to_string(plan.small_h) + "!", "-sample",
                      std::to_string(b.w()) + "x" + std::to_string(b.h()) + "!", "-blur", sigma, ")", "-geometry",
                      "+" + std::to_string(b.x0) + "+" + std::to_string(b.y0), "-composite"});
  }
  im_export.insert(im_export.end(), {"-sampling-factor", "1x1", "-quality", "92", (dir / "im-export.jpg").string()});
  const std::vector<std::string> im_preview{convert, input.string(), "-filter", "Box", "-resize", "1600x1200!",
                                            "-sampling-factor", "1x1", "-quality", "75", (dir / "im-preview.jpg").string()};

  const std::string in = input.string();
  const std::string out = (dir / "ours-export.jpg").string();
  Run floor = repeat(runs, [] { return measure_child([] { return true; }); });
  Run ours_preview = repeat(runs, [&] {
    return measure_child([&] {
      auto loaded = load_picture(in);
      return loaded.ok() && make_preview(loaded->image).has_value();
    });
  });
  // Areas are applied only to a picture analysed in this run: note it as the
  // analysis would (the children inherit the note).
  if (auto stamp = file_stamp(in); stamp) {
    if (auto loaded = load_picture(in); loaded.ok())
      remember_analysed(in, {*stamp, loaded->image.width(), loaded->image.height()});
  }
  Run ours_export = repeat(runs, [&] { return measure_child([&] { return export_picture(in, out, redactions).ok(); }); });
  Run im_prev = repeat(runs, [&] { return measure_command(im_preview); });
  Run im_exp = repeat(runs, [&] { return measure_command(im_export); });
  Run im_prev_1 = repeat(runs, [&] { return measure_command(im_preview, {"MAGICK_THREAD_LIMIT=1"}); });
  Run im_exp_1 = repeat(runs, [&] { return measure_command(im_export, {"MAGICK_THREAD_LIMIT=1"}); });

  std::printf("12-megapixel JPEG (%u x %u, %.1f MB decoded), median of %d runs, each in a fresh process\n", kW, kH,
              decoded_mb, runs);
  std::printf("process floor (fork, exit): %.1f MB peak\n", floor.peak_mb);
  auto line = [&](const char* what, const Run& ours, const Run& im, const Run& im1) {
    if (!ours.ok || !im.ok || !im1.ok) {
      std::printf("%-8s failed (ours %d, convert %d, convert 1 thread %d)\n", what, ours.ok, im.ok, im1.ok);
      return false;
    }
    std::printf("%-8s ours %.3f s, %.1f MB peak (%.2fx the decoded picture above the floor) | convert %.3f s, %.1f MB"
                " | convert 1 thread %.3f s | time ratio %.2fx (1 thread %.2fx)\n",
                what, ours.seconds, ours.peak_mb, (ours.peak_mb - floor.peak_mb) / decoded_mb, im.seconds, im.peak_mb,
                im1.seconds, ours.seconds / im.seconds, ours.seconds / im1.seconds);
    return true;
  };
  const bool a = line("preview", ours_preview, im_prev, im_prev_1);
  const bool b = line("export", ours_export, im_exp, im_exp_1);

  // Memory bounds.
  bool c = false, d = false;
  const fs::path bomb = dir / "text-bomb.png";
  if (write_text_bomb(bomb)) {
    const std::string path = bomb.string();
    Run loaded = repeat(runs, [&] { return measure_child([&] { return load_picture(path).ok(); }); });
    const double above = loaded.peak_mb - floor.peak_mb;
    c = loaded.ok && above < 64;
    std::printf("PNG of %.0f KB with 24 compressed 16 MiB text chunks: load %s, %.1f MB peak above the floor"
                " (target under 64 MB) %s\n",
                fs::file_size(bomb) / 1024.0, loaded.ok ? "ok" : "failed", above, c ? "met" : "NOT met");
  } else {
    std::printf("could not make the PNG with text chunks\n");
  }
  bool t = false;
  const fs::path text_chunks = dir / "text-chunks.png";
  if (write_text_chunks_png(text_chunks)) {
    std::vector<Steps> all;
    for (int i = 0; i < runs; ++i) all.push_back(measure_metadata_steps(text_chunks.string()));
    std::sort(all.begin(), all.end(), [](const Steps& x, const Steps& y) { return x.ms < y.ms; });
    const Steps m = all[all.size() / 2];
    double above = 0;
    bool ok = true;
    for (const Steps& r : all) {
      above = std::max(above, r.peak_mb - r.read_peak_mb);
      ok = ok && r.ok && r.findings == 1;  // the Make; no XMP marker anywhere
    }
    t = ok && m.ms < 1000 && above < 64;
    std::printf("PNG of %.1f MB of text chunks (a raw EXIF profile of %.1f MiB of text, two plain XMP hex profiles"
                " as long, %zu compressed XMP chunks and hex profiles, small comments up to the file limit): EXIF and"
                " XMP steps %s in %.0f ms, %.1f MB peak above the file read (target under 1 s and 64 MB) %s\n",
                fs::file_size(text_chunks) / 1e6, kPngChunkLimit / 1048576.0, 2 * kPngInflateChunks,
                ok ? "ok" : "failed", m.ms, above, t ? "met" : "NOT met");
  } else {
    std::printf("could not make the PNG of text chunks\n");
  }
  bool g = false;
  const fs::path huge_make = dir / "huge-make.png";
  if (write_png_with_exif(huge_make, huge_make_block((40u << 20) - 4096))) {
    const Analysed replied = measure_analysis(huge_make.string());
    const double above = replied.run.peak_mb - floor.peak_mb;
    g = replied.run.ok && above < 512 && replied.reply_kb < 8;
    std::printf("64 x 64 PNG of %.1f MB whose EXIF Make is all NUL bytes: analysis %s in %.1f s, %.1f MB peak above"
                " the floor (budget 512 MiB), reply %.1f KB besides the preview (target a few KB) %s\n",
                fs::file_size(huge_make) / 1e6, replied.run.ok ? "ok" : "failed", replied.run.seconds, above,
                replied.reply_kb, g ? "met" : "NOT met");
  } else {
    std::printf("could not make the PNG with the large Make\n");
  }
  // The worst EXIF walks: each ends with its budget spent, whatever the pointers
  // say. The whole analysis in a fresh process, then the walk alone.
  bool h = true;
  const std::pair<const char*, std::string (*)()> walks[] = {
      {"1500 Exif pointers to 2000 interoperability pointers each, into junk", fan_into_junk_block},
      {"pointers to a directory already read", pointers_to_one_directory_block},
  };
  for (const auto& [what, block] : walks) {
    const fs::path path = dir / "exif-walk.png";
    if (!write_png_with_exif(path, block())) {
      std::printf("could not make the PNG with %s\n", what);
      h = false;
      continue;
    }
    const Analysed replied = measure_analysis(path.string());
    std::string bytes(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ExifWalkWork work;
    const auto start = Clock::now();
    const auto found = exif_findings(bytes, &work);
    const double walk_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    h = h && replied.run.ok;
    std::printf("64 x 64 PNG of %.1f MB, EXIF of %s: analysis %s in %.2f s, %.1f MB peak above the floor; the walk"
                " alone %.1f ms, %zu directories and %zu entries%s, %zu findings\n",
                bytes.size() / 1e6, what, replied.run.ok ? "ok" : "failed", replied.run.seconds,
                replied.run.peak_mb - floor.peak_mb, walk_ms, work.directories, work.entries,
                work.cut_short ? " (its budget spent)" : "", found.size());
    fs::remove(path);
  }
  const std::uint32_t side = 12000;
  const fs::path largest = dir / "largest.jpg";
  const fs::path largest_turned = dir / "largest-orientation-6.jpg";
  if (write_test_picture(largest, side, side, 75) && write_with_orientation(largest, largest_turned, 6)) {
    const double largest_mb = double(side) * side * 3 / (1024.0 * 1024.0);
    // The same picture as stored, and stored on its side with Orientation 6, as
    // a phone held upright stores it: turned as it is decoded, never held twice.
    d = true;
    for (const auto& [file, what] : {std::pair{largest, "as stored"}, std::pair{largest_turned, "Orientation 6"}}) {
      const Analysed analysed = measure_analysis(file.string());
      const double above = analysed.run.peak_mb - floor.peak_mb;
      const bool held = analysed.run.ok && above <= 512;
      d = d && held;
      std::printf("largest picture (%u x %u RGB JPEG of %.1f MB, %.1f MB decoded, %s): analysis %s in %.1f s, %.1f MB"
                  " peak above the floor = %.2fx its decoded size (target within the 512 MiB budget) %s; beside it the"
                  " recognisers' largest process, %.1f MB peak (its address space capped at %.0f MB)\n",
                  side, side, fs::file_size(file) / 1048576.0, largest_mb, what, analysed.run.ok ? "ok" : "failed",
                  analysed.run.seconds, above, above / largest_mb, held ? "met" : "NOT met", analysed.engines_peak_mb,
                  kEngineMemoryLimit / 1048576.0);
    }
    // The load alone, turned against as stored: what turning the rows costs.
    const auto load_run = [&](const fs::path& file, std::uint32_t width) {
      return repeat(runs, [&] {
        return measure_child([&] {
          auto loaded = load_picture(file);
          return loaded.ok() && loaded->image.width() == width;
        });
      });
    };
    const Run stored = load_run(largest, side), turned = load_run(largest_turned, side);
    std::printf("largest picture, load alone: as stored %.2f s, %.1f MB peak above the floor; Orientation 6 %.2f s"
                " (%.2fx), %.1f MB peak above the floor\n",
                stored.seconds, stored.peak_mb - floor.peak_mb, turned.seconds, turned.seconds / stored.seconds,
                turned.peak_mb - floor.peak_mb);
    d = d && stored.ok && turned.ok;
  } else {
    std::printf("could not make the largest picture\n");
  }
  fs::remove_all(dir);

  // The worst case of each step: each is ended at its time, whatever the picture.
  std::printf("worst cases, each step against its time (QR %.0f s, text %.0f s, faces %.0f s):\n",
              kQrStepTime.count() / 1000.0, kTextStepTime.count() / 1000.0, kFaceStepTime.count() / 1000.0);
  double worst[3] = {0, 0, 0};
  worst_case("checkered corner marks, 3600 px square", corner_marks(3600, 3, true), worst);
  worst_case("corner marks of 2 px units, 3600 px square", corner_marks(3600, 2, false), worst);
  worst_case("10 % random dots, 4000 x 3000", random_dots(4000, 3000), worst);
  worst_case("thin stripes, 12000 px square", thin_stripes(12000), worst);
  const double margin = 2.0;  // starting the process and sending the picture
  const bool e = worst[0] <= kQrStepTime.count() / 1000.0 + margin &&
                 worst[1] <= kTextStepTime.count() / 1000.0 + margin &&
                 worst[2] <= kFaceStepTime.count() / 1000.0 + margin;
  std::printf("longest: QR %.1f s, text %.1f s, faces %.1f s; a whole analysis at most %.0f s of pixel steps: %s\n",
              worst[0], worst[1], worst[2], kPixelStepsTime.count() / 1000.0, e ? "held" : "NOT held");
  return a && b && c && d && e && g && h && t ? 0 : 1;
}
