// libFuzzer target for one picture decoder, chosen at build time by
// LOMARIN_FUZZ_FORMAT (Png, Jpeg, Gif, WebP or Bmp). Any input must give a raster
// within the limits or a failure; never a crash, a leak or a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "picture/decode.hpp"

using namespace lomarin::picture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Smaller limits than the program's keep each run fast; the code paths are the same.
  const DecodeLimits limits{2048, 2048, 64u << 20};
  // Every orientation, taken from the input's last byte, so the turning of a
  // JPEG's rows as they are decoded is tried on every input too.
  const auto turn = static_cast<Orientation>(1 + (size ? data[size - 1] % 8 : 0));
  DecodeResult r = decode_picture({data, size}, PictureFormat::LOMARIN_FUZZ_FORMAT, limits, turn);
  if (!r.raster) return 0;
  const Raster& image = *r.raster;
  if (image.width() == 0 || image.height() == 0 || image.width() > limits.max_width ||
      image.height() > limits.max_height || image.size_bytes() > limits.memory_budget) {
    std::abort();
  }
  // Read every row through the converters the analysers use.
  std::vector<std::uint8_t> row(std::size_t{image.width()} * 4);
  unsigned sum = 0;
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    row_to_rgba8(image, y, row.data());
    sum += row[0];
  }
  return static_cast<int>(sum & 0);
}
