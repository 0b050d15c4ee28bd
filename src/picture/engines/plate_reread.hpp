// Plates of the EU carry a blue band at their left whose light country letter
// the recogniser may read as a letter glued to the district code ("BB-MW 1234"
// for "B-MW 1234"). Where a line reads as a plate whose first word begins with
// such a band (`plate_band.hpp`), the plate is read again from after the band, as
// a single line; where that reading is the plate as read without its first one to
// three letters, those were the band's and the first word loses them. A plate
// whose band was not read as a letter reads the same again and is left as read.
#pragma once

#include <tesseract/baseapi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/dot_joins.hpp"
#include "picture/gray_image.hpp"
#include "picture/plate_band.hpp"
#include "picture/resample.hpp"

namespace lomarin::picture {

// At most this many plates are read again per pass.
inline constexpr int kPlateRereadsPerPass = 3;

class PlateBandReader {
 public:
  // `image` is the pass's copy, on which the line's boxes lie; it must outlive the
  // reader. `make_copy`, where given, makes the copy of its size on which bands are
  // looked for and plates read again instead (`TextPass::make_plate_copy`).
  PlateBandReader(const GrayView& image, std::function<PixelBlock()> make_copy,
                  std::chrono::steady_clock::time_point deadline);
  ~PlateBandReader();
  PlateBandReader(const PlateBandReader&) = delete;
  PlateBandReader& operator=(const PlateBandReader&) = delete;

  // Mends the first words of the plates in `line`, a line of the pass's copy.
  void mend(std::vector<LineWord>& line);

 private:
  // The plate's rows of columns [from, to), read as a single line.
  std::string read_again(int from, int to, const PlateBand& band);

  // The copy bands are looked for on, made on the first plate where it is not the pass's.
  const GrayView& plate_image();

  GrayView image_;
  std::function<PixelBlock()> make_copy_;
  PixelBlock own_copy_;
  std::chrono::steady_clock::time_point deadline_;
  std::unique_ptr<tesseract::TessBaseAPI> engine_;  // made on the first re-read
  bool engine_failed_ = false;
  int rereads_ = 0;
};

}  // namespace lomarin::picture
