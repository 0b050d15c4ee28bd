// The module's one exported name. Everything else in it is hidden, so the
// module's copies of the recognisers never mix with the program's names.
#include "picture/engines.hpp"
#include "picture/face_detector.hpp"
#include "picture/ocr_engine.hpp"
#include "picture/qr_scan.hpp"

extern "C" __attribute__((visibility("default"))) const lomarin::picture::PictureEngines*
lomarin_picture_engines_v3() {
  using namespace lomarin::picture;
  static const PictureEngines engines{&recognize_lines, &detect_faces, &qr_findings};
  return &engines;
}
