// libFuzzer target: any bytes as a picture file's metadata. The EXIF and XMP steps
// must end without reading out of bounds or crashing, whatever the file holds.
// Built and run by tools/run-fuzz.sh (clang with -fsanitize=fuzzer,address).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <libexif/exif-content.h>
#include <libexif/exif-data.h>
#include <zlib.h>

#include "picture/exif_block.hpp"
#include "picture/exif_directories.hpp"
#include "picture/metadata_scan.hpp"
#include "picture/raw_profile.hpp"

namespace {

// A PNG chunk; its checksum is left zero, as the metadata steps do not read it.
std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((data.size() >> (24 - 8 * i)) & 0xFF);
  return out + std::string(type) + std::string(data) + std::string(4, '\0');
}

std::string deflated(std::string_view bytes) {
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(length, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_BEST_SPEED) != Z_OK)
    return {};
  out.resize(length);
  return out;
}

}  // namespace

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
  // As the text of a PNG's raw profile, plain and compressed as exiv2 keeps it, and
  // as the text of a compressed XMP chunk: the profile reader and the inflating
  // reader see well-formed streams whatever the input.
  (void)lomarin::picture::read_raw_profile(input, 1u << 16);
  const std::string signature("\x89PNG\r\n\x1A\n", 8);
  const std::string packed = deflated(input);
  (void)lomarin::picture::exif_findings(signature + png_chunk("tEXt", std::string("Raw profile type exif\0", 22) + std::string(input)));
  (void)lomarin::picture::exif_findings(signature + png_chunk("zTXt", std::string("Raw profile type APP1\0\0", 23) + packed));
  (void)lomarin::picture::xmp_findings(signature + png_chunk("iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + packed));
  // As ImageMagick keeps XMP: a hex profile, plain and compressed. As an eXIf chunk
  // behind the header some writers put first, and as one that gives way to a profile.
  (void)lomarin::picture::xmp_findings(signature + png_chunk("tEXt", std::string("Raw profile type xmp\0", 21) + std::string(input)));
  (void)lomarin::picture::xmp_findings(signature + png_chunk("zTXt", std::string("Raw profile type xmp\0\0", 22) + packed));
  (void)lomarin::picture::exif_findings(signature + png_chunk("eXIf", std::string("Exif\0\0", 6) + std::string(input)));
  (void)lomarin::picture::exif_findings(signature + png_chunk("eXIf", input.substr(0, 4)) +
                                        png_chunk("tEXt", std::string("Raw profile type exif\0", 22) + std::string(input)));
  // As a bare block for the reader, whatever its size, every field's text.
  if (ExifData* read = lomarin::picture::read_exif_directories(input, lomarin::picture::exif_scanned_fields())) {
    for (ExifContent* dir : read->ifd)
      exif_content_foreach_entry(dir, [](ExifEntry* e, void*) { (void)lomarin::picture::exif_field_text(*e); }, nullptr);
    exif_data_unref(read);
  }
  return 0;
}
