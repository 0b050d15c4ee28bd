#include "picture/face_detector.hpp"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms/interpolation.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "picture/face_tiles.hpp"

namespace lomarin::assets {
// dlib's frontal-face model as get_frontal_face_detector() unpacks it
// (generated).
std::span<const unsigned char> frontal_face_model();
}  // namespace lomarin::assets

namespace lomarin::picture {

namespace {

using Detector = dlib::frontal_face_detector;
using Clock = std::chrono::steady_clock;

// The enlarged copy is searched on this many pyramid levels (each 5/6 of the
// last): windows of 33, 40, 48 and 58 copy pixels, down to where the search of
// the copy itself takes over (it finds faces from about 60 pixels there).
constexpr unsigned long kSmallFaceLevels = 4;
// The largest of those windows, 80 / (2.4 * (5/6)^3) copy pixels, is 58. Strips
// overlap by more, so that each such face lies wholly inside one of them, a few
// cells away from its edges.
constexpr std::uint32_t kStripOverlap = 80;
// The strips' height in copy pixels besides their overlap: a 2000 x 1500 copy
// gives two, each searched in about half a second; more would search more
// overlap.
constexpr std::uint32_t kStripStride = 768;
// Faces a few pixels wide have fainter edges than the detector learnt from; on
// the enlargement it accepts them a little below its own threshold. Measured on
// faces of 56 to 70 pixels in 12-megapixel photos, turned up to 20 degrees:
// without it one in ten of those turned 10 to 20 degrees is missed; at -0.2
// a tuft of hair beside a large face is taken for a small one, and enlarged 2.6
// times a head on a coin.
constexpr double kSmallFaceThresholdAdjust = -0.15;
// dlib's model holds five filters: faces looking ahead, to the left, to the
// right, and looking ahead tilted left and right.
constexpr unsigned long kFacingFilters[] = {0, 3, 4};
// At most this many threads search at once.
constexpr unsigned kMaxThreads = 4;

// dlib's built-in model (embedded unpacked at build time), read once per
// process; each search works on its own copy, since a detector keeps per-call
// state.
const Detector& whole_scale() {
  static const Detector detector = [] {
    const std::span<const unsigned char> model = assets::frontal_face_model();
    std::istringstream in(std::string(reinterpret_cast<const char*>(model.data()), model.size()));
    Detector d;
    dlib::deserialize(d, in);
    return d;
  }();
  return detector;
}

// The model's filters for faces looking at the camera (upright, and tilted
// either way: they find faces tilted up to 20 degrees and more), on the
// enlarged copy's levels only. Its filters for faces looking aside are left out
// there: they would add a quarter again to the enlarged search's time, and
// found none of the measured small faces the others missed.
const Detector& small_scale() {
  static const Detector detector = [] {
    const Detector& model = whole_scale();
    Detector::image_scanner_type scanner;
    scanner.copy_configuration(model.get_scanner());
    scanner.set_max_pyramid_levels(kSmallFaceLevels);
    std::vector<Detector::feature_vector_type> filters;
    for (unsigned long i : kFacingFilters) filters.push_back(model.get_w(i));
    return Detector(scanner, model.get_overlap_tester(), filters);
  }();
  return detector;
}

dlib::array2d<unsigned char> copy_of(const GrayView& image, const FaceTile& tile) {
  dlib::array2d<unsigned char> pixels(static_cast<long>(tile.height), static_cast<long>(tile.width));
  for (std::uint32_t y = 0; y < tile.height; ++y) {
    const std::uint8_t* row = image.row(tile.y + y) + tile.x;
    std::copy(row, row + tile.width, &pixels[y][0]);
  }
  return pixels;
}

std::vector<FaceBox> boxes_of(const std::vector<dlib::rect_detection>& found) {
  std::vector<FaceBox> boxes;
  for (const auto& f : found)
    boxes.push_back({double(f.rect.left()), double(f.rect.top()), double(f.rect.width()), double(f.rect.height()),
                     f.detection_confidence});
  return boxes;
}

// The copy at its own scale, whole, as the detector searches a picture.
std::vector<FaceBox> search_whole(const GrayView& image) {
  Detector detector = whole_scale();
  const dlib::array2d<unsigned char> pixels = copy_of(image, {0, 0, image.width, image.height});
  std::vector<dlib::rect_detection> found;
  detector(pixels, found);
  return boxes_of(found);
}

// One strip of the copy enlarged (bilinear), with the boxes mapped back.
std::vector<FaceBox> search_enlarged(const GrayView& image, const FaceTile& strip) {
  Detector detector = small_scale();
  const dlib::array2d<unsigned char> pixels = copy_of(image, strip);
  dlib::array2d<unsigned char> enlarged(std::lround(strip.height * kSmallFaceEnlargement),
                                        std::lround(strip.width * kSmallFaceEnlargement));
  dlib::resize_image(pixels, enlarged);
  std::vector<dlib::rect_detection> found;
  detector(enlarged, found, kSmallFaceThresholdAdjust);
  std::vector<FaceBox> boxes = boxes_of(found);
  for (FaceBox& b : boxes) b = from_enlarged(b, strip, std::uint32_t(enlarged.nc()), std::uint32_t(enlarged.nr()));
  return boxes;
}

unsigned thread_count() {
  cpu_set_t cpus;
  unsigned n = 0;
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) n = unsigned(CPU_COUNT(&cpus));
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, kMaxThreads);
}

}  // namespace

FaceSearch detect_faces(const GrayView& image, std::chrono::milliseconds time_limit) {
  FaceSearch out;
  if (image.width == 0 || image.height == 0) {
    out.ending = FaceSearch::Ending::kRanThrough;
    return out;
  }
  const Clock::time_point stop_starting = Clock::now() + time_limit;
  // The parts in the order they are started: the copy itself first, searched
  // whatever the time (as the detector searches a picture; its deadline is the
  // step's), then the strips of its enlargement, each started only while time
  // is left.
  const std::vector<FaceTile> strips = face_strips(image.width, image.height, kStripStride, kStripOverlap);
  const std::size_t parts = 1 + strips.size();
  std::vector<std::vector<FaceBox>> found(parts);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> cut_short{false};
  std::mutex guard;
  std::exception_ptr error;
  try {
    (void)small_scale();  // the models are read before the threads start
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {  // dlib reports failures by throwing: no faces scanned
    return out;
  }
  auto work = [&] {
    for (std::size_t i = next++; i < parts; i = next++) {
      if (i > 0 && Clock::now() >= stop_starting) {
        cut_short = true;
        return;
      }
      try {
        std::vector<FaceBox> boxes = i == 0 ? search_whole(image) : search_enlarged(image, strips[i - 1]);
        const std::lock_guard<std::mutex> hold(guard);
        found[i] = std::move(boxes);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(guard);
        if (!error) error = std::current_exception();
        next = parts;  // the others start nothing more
        return;
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (unsigned i = 1; i < std::min<std::size_t>(thread_count(), parts); ++i) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads: the calling thread and those started share the parts.
  }
  work();
  for (std::thread& t : helpers) t.join();
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      throw;  // out of memory: the step is cut short
    } catch (...) {
      return out;  // dlib reports failures by throwing: no faces scanned
    }
  }

  std::vector<FaceBox> all;
  for (const auto& part : found) all.insert(all.end(), part.begin(), part.end());
  const dlib::test_box_overlap& same = whole_scale().get_overlap_tester();
  const auto w = static_cast<float>(image.width);
  const auto h = static_cast<float>(image.height);
  for (const FaceBox& f : merge_faces(std::move(all), {same.get_iou_thresh(), same.get_percent_covered_thresh()}))
    out.faces.push_back({static_cast<float>(f.x) / w, static_cast<float>(f.y) / h, static_cast<float>(f.w) / w,
                         static_cast<float>(f.h) / h});
  out.ending = cut_short ? FaceSearch::Ending::kCutShort : FaceSearch::Ending::kRanThrough;
  return out;
}

}  // namespace lomarin::picture
