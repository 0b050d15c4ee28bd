#include "picture/face_detector.hpp"

#include <new>

#include <dlib/image_processing/frontal_face_detector.h>

namespace lomarin::picture {

namespace {

// Read from dlib's built-in model once per process; each detection works on its
// own copy, since a detector keeps per-call state.
const dlib::frontal_face_detector& prototype() {
  static const dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  return detector;
}

}  // namespace

std::optional<std::vector<Region>> detect_faces(const GrayView& image) {
  std::vector<Region> boxes;
  if (image.width == 0 || image.height == 0) return boxes;
  try {
    dlib::frontal_face_detector detector = prototype();
    dlib::array2d<unsigned char> pixels(static_cast<long>(image.height), static_cast<long>(image.width));
    for (std::uint32_t y = 0; y < image.height; ++y) {
      const std::uint8_t* row = image.row(y);
      for (std::uint32_t x = 0; x < image.width; ++x) pixels[y][x] = row[x];
    }
    const std::vector<dlib::rectangle> faces = detector(pixels);
    const auto w = static_cast<float>(image.width);
    const auto h = static_cast<float>(image.height);
    for (const auto& f : faces) {
      boxes.push_back({static_cast<float>(f.left()) / w, static_cast<float>(f.top()) / h,
                       static_cast<float>(f.width()) / w, static_cast<float>(f.height()) / h});
    }
    return boxes;
  } catch (const std::bad_alloc&) {
    throw;  // out of memory: the step is cut short
  } catch (...) {  // dlib reports failures by throwing: no faces scanned
    return std::nullopt;
  }
}

}  // namespace lomarin::picture
