// libFuzzer target: any bytes as a picture file's metadata. The EXIF step must
// end without reading out of bounds or crashing, whatever the file holds.
// Built and run by tools/run-fuzz.sh (clang with -fsanitize=fuzzer,address).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <libexif/exif-content.h>
#include <libexif/exif-data.h>

#include "picture/exif_block.hpp"
#include "picture/exif_directories.hpp"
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
  // As a bare block for the reader, whatever its size, every field's text.
  if (ExifData* read = lomarin::picture::read_exif_directories(input, lomarin::picture::exif_scanned_fields())) {
    for (ExifContent* dir : read->ifd)
      exif_content_foreach_entry(dir, [](ExifEntry* e, void*) { (void)lomarin::picture::exif_field_text(*e); }, nullptr);
    exif_data_unref(read);
  }
  return 0;
}
