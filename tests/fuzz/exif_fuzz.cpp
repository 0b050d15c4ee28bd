// libFuzzer target: any bytes as a picture file's metadata. The EXIF step must
// end without reading out of bounds or crashing, whatever the file holds.
// Built and run by tools/fuzz-exif.sh (clang with -fsanitize=fuzzer,address).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "picture/exif_block.hpp"
#include "picture/metadata_scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // As a whole file (container walk included), and as a bare EXIF block in a JPEG.
  (void)lomarin::picture::exif_findings(input);
  (void)lomarin::picture::xmp_findings(input);
  std::string jpeg = "\xFF\xD8\xFF\xE1";
  const std::size_t body = std::min<std::size_t>(size, 0xFFF0) + 8;
  jpeg += static_cast<char>(body >> 8);
  jpeg += static_cast<char>(body & 0xFF);
  jpeg += std::string("Exif\0\0", 6);
  jpeg.append(input.substr(0, body - 8));
  (void)lomarin::picture::exif_findings(jpeg);
  return 0;
}
