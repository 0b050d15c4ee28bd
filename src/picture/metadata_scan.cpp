#include "picture/metadata_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <memory>
#include <optional>

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include "picture/exif_block.hpp"
#include "picture/exif_directories.hpp"
#include "picture/exif_memory.hpp"
#include "picture/png_xmp.hpp"
#include "core/utf8_text.hpp"

namespace lomarin::picture {

namespace {

struct ExifDataFree {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataFree>;

constexpr ExifTag kRightsHolder = static_cast<ExifTag>(33432);

constexpr ExifFieldKey kScannedFields[] = {
    {EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF}, {EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE},
    {EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF}, {EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE},
    {EXIF_IFD_0, EXIF_TAG_MAKE}, {EXIF_IFD_0, EXIF_TAG_MODEL},
    {EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER}, {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
    {EXIF_IFD_0, EXIF_TAG_ARTIST}, {EXIF_IFD_0, kRightsHolder},
    {EXIF_IFD_0, EXIF_TAG_SOFTWARE},
};

// The strings of an ASCII value: split at NUL bytes, a last empty piece dropped.
std::vector<std::string_view> ascii_strings(std::string_view raw) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    if (i == raw.size() || raw[i] == '\0') {
      out.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string quoted_ascii(const std::vector<std::string_view>& strings) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char ch : strings[i]) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '\\' || c == '"') {
        out += '\\';
        out += ch;
      } else if (c >= 0x20 && c <= 0x7E) {
        out += ch;
      } else {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    out += '"';
  }
  return out;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::string> date_time_text(std::string_view first) {
  if (first == "                   " || first == "    :  :     :  :  ") return std::string("unknown");
  if (first.size() < 19) return std::nullopt;
  if (first[4] != ':' || first[7] != ':' || first[10] != ' ' || first[13] != ':' || first[16] != ':')
    return std::nullopt;
  const std::string_view parts[] = {first.substr(0, 4),  first.substr(5, 2),  first.substr(8, 2),
                                    first.substr(11, 2), first.substr(14, 2), first.substr(17, 2)};
  for (auto p : parts)
    if (!all_digits(p)) return std::nullopt;
  std::string out;
  out.append(parts[0]).append("-").append(parts[1]).append("-").append(parts[2]);
  out.append(" ").append(parts[3]).append(":").append(parts[4]).append(":").append(parts[5]);
  return out;
}

template <class T>
std::string number_text(T value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Values of the other types, one after another, separated by a comma and a space.
std::string numeric_text(const ExifEntry& e, ExifByteOrder order) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (!e.data) return {};
  if (e.format == EXIF_FORMAT_UNDEFINED) {  // the bytes in hexadecimal
    std::string out = "0x";
    for (std::size_t i = 0; i < std::min<std::size_t>(e.size, kExifValueBytes); ++i) {
      out += kHex[e.data[i] >> 4];
      out += kHex[e.data[i] & 0xF];
    }
    return out;
  }
  const std::size_t unit = exif_format_get_size(e.format);
  if (unit == 0) return {};
  const std::size_t count = std::min({std::size_t(e.components), e.size / unit, kExifValueBytes / unit});
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* p = e.data + i * unit;
    std::string item;
    switch (e.format) {
      case EXIF_FORMAT_BYTE: item = number_text(unsigned(p[0])); break;
      case EXIF_FORMAT_SBYTE: item = number_text(int(static_cast<signed char>(p[0]))); break;
      case EXIF_FORMAT_SHORT: item = number_text(unsigned(exif_get_short(p, order))); break;
      case EXIF_FORMAT_SSHORT: item = number_text(int(exif_get_sshort(p, order))); break;
      case EXIF_FORMAT_LONG: item = number_text(std::uint32_t(exif_get_long(p, order))); break;
      case EXIF_FORMAT_SLONG: item = number_text(std::int32_t(exif_get_slong(p, order))); break;
      case EXIF_FORMAT_RATIONAL: {
        const ExifRational r = exif_get_rational(p, order);
        item = number_text(std::uint32_t(r.numerator)) + "/" + number_text(std::uint32_t(r.denominator));
        break;
      }
      case EXIF_FORMAT_SRATIONAL: {
        const ExifSRational r = exif_get_srational(p, order);
        item = number_text(std::int32_t(r.numerator)) + "/" + number_text(std::int32_t(r.denominator));
        break;
      }
      case EXIF_FORMAT_FLOAT: {
        float f;
        std::uint32_t bits = exif_get_long(p, order);
        std::memcpy(&f, &bits, 4);
        item = number_text(f);
        break;
      }
      case EXIF_FORMAT_DOUBLE: {
        std::uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) {
          const int at = order == EXIF_BYTE_ORDER_MOTOROLA ? b : 7 - b;
          bits = (bits << 8) | p[at];
        }
        double d;
        std::memcpy(&d, &bits, 8);
        item = number_text(d);
        break;
      }
      default:
        break;
    }
    if (i) out += ", ";
    out += item;
  }
  return out;
}

std::string display_text(ExifEntry& e) {
  ExifByteOrder order = EXIF_BYTE_ORDER_INTEL;
  if (e.parent && e.parent->parent) order = exif_data_get_byte_order(e.parent->parent);
  if (e.format != EXIF_FORMAT_ASCII) return numeric_text(e, order);

  const std::string_view raw(reinterpret_cast<const char*>(e.data),
                             e.data ? std::min<std::size_t>(e.size, kExifValueBytes) : 0);
  const auto strings = ascii_strings(raw);
  const ExifIfd ifd = exif_entry_get_ifd(&e);
  if (ifd == EXIF_IFD_GPS && (e.tag == static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF) || e.tag == static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE_REF))) {
    if (strings.size() == 1 && strings[0].size() == 1 && strings[0][0] >= 'A' && strings[0][0] <= 'Z')
      return std::string(strings[0]);
  }
  if (ifd == EXIF_IFD_EXIF && e.tag == EXIF_TAG_DATE_TIME_ORIGINAL && !strings.empty()) {
    if (auto t = date_time_text(strings[0])) return *t;
  }
  return quoted_ascii(strings);
}

ExifEntry* field(ExifData* data, ExifIfd ifd, unsigned tag) {
  return exif_content_get_entry(data->ifd[ifd], static_cast<ExifTag>(tag));
}

std::optional<double> coordinate(ExifEntry* e, ExifByteOrder order) {
  if (!e || e->format != EXIF_FORMAT_RATIONAL || e->components != 3 || !e->data || e->size < 24) return std::nullopt;
  double v[3];
  for (int i = 0; i < 3; ++i) {
    const ExifRational r = exif_get_rational(e->data + 8 * i, order);
    v[i] = static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
  }
  return v[0] + v[1] / 60.0 + v[2] / 3600.0;
}

FindingDraft metadata_finding(std::string kind, std::string label, std::string detail, std::string severity) {
  return {std::move(kind), std::move(label), std::move(detail), std::move(severity), std::nullopt};
}

}  // namespace

std::span<const ExifFieldKey> exif_scanned_fields() { return kScannedFields; }

std::string exif_field_text(ExifEntry& e) {
  const std::string full = display_text(e);
  std::string_view text = full;
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  text = trim_unicode_white_space(text);
  // The display text is ASCII; cut it between characters as written, never
  // inside an escape ("\\", "\"" or "\x" and two digits).
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t n = 1;
    if (text[end] == '\\' && end + 1 < text.size()) n = std::min<std::size_t>(text[end + 1] == 'x' ? 4 : 2, text.size() - end);
    if (end + n > kExifTextLength) break;
    end += n;
  }
  return std::string(text.substr(0, end));
}

std::string format_coordinate(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 5);
  return std::string(buf, r.ptr);
}

std::vector<FindingDraft> exif_findings(std::string_view file_bytes, ExifWalkWork* work) {
  if (work) *work = {};
  const auto found = find_exif_block(file_bytes);
  const auto block = found ? std::optional(found->bytes()) : std::nullopt;
  if (!block || block->empty()) return {};

  // Whatever the fields say, what is read from the block is held within a bound
  // set by its size. Our reader takes every block, small ones too: libexif's own
  // walk of a block under 64 KiB has no bound on how wide it grows.
  ExifMemoryLimit memory(exif_memory_limit(block->size()));
  if (!memory.mem()) return {};
  const ExifDataPtr data(read_exif_directories(*block, kScannedFields, memory.mem(), work));
  if (!data) return {};
  return exif_data_findings(*data);
}

std::vector<FindingDraft> exif_data_findings(ExifData& data) {
  std::vector<FindingDraft> out;
  ExifData* d = &data;
  const ExifByteOrder order = exif_data_get_byte_order(d);

  // 1. Position.
  const auto lat = coordinate(field(d, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE), order);
  const auto lon = coordinate(field(d, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE), order);
  if (lat && lon) {
    double la = *lat, lo = *lon;
    if (ExifEntry* ref = field(d, EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF); ref && exif_field_text(*ref).starts_with('S'))
      la = -la;
    if (ExifEntry* ref = field(d, EXIF_IFD_GPS, EXIF_TAG_GPS_LONGITUDE_REF); ref && exif_field_text(*ref).starts_with('W'))
      lo = -lo;
    out.push_back(metadata_finding("gps", "Location: " + format_coordinate(la) + ", " + format_coordinate(lo),
                                   "The exact place this photo was taken. Anyone who downloads it can find it on a map.",
                                   "exposed"));
  }

  // 2. Camera.
  ExifEntry* make = field(d, EXIF_IFD_0, EXIF_TAG_MAKE);
  ExifEntry* model = field(d, EXIF_IFD_0, EXIF_TAG_MODEL);
  if (make || model) {
    std::string label = "Camera: ";
    if (make) label += exif_field_text(*make);
    if (make && model) label += ' ';
    if (model) label += exif_field_text(*model);
    out.push_back(metadata_finding("device", std::move(label), "Links this picture to your other photos from the same device.",
                                   "attention"));
  }

  // 3. Serial number.
  if (ExifEntry* serial = field(d, EXIF_IFD_EXIF, EXIF_TAG_BODY_SERIAL_NUMBER)) {
    if (auto text = exif_field_text(*serial); !text.empty())
      out.push_back(metadata_finding("serial", "Camera serial number: " + text,
                                     "A unique ID that ties every photo from this camera together.", "exposed"));
  }

  // 4. Date taken.
  if (ExifEntry* taken = field(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL))
    out.push_back(metadata_finding("timestamp", "Taken: " + exif_field_text(*taken), "Reveals when you were somewhere.",
                                   "info"));

  // 5. Names: Artist, then the rights holder.
  for (ExifTag tag : {EXIF_TAG_ARTIST, kRightsHolder}) {
    if (ExifEntry* name = field(d, EXIF_IFD_0, tag)) {
      if (auto text = exif_field_text(*name); !text.empty())
        out.push_back(metadata_finding("author", "Name in file: " + text, "Your name is stored inside the file.", "exposed"));
    }
  }

  // 6. Software.
  if (ExifEntry* software = field(d, EXIF_IFD_0, EXIF_TAG_SOFTWARE)) {
    if (auto text = exif_field_text(*software); !text.empty())
      out.push_back(metadata_finding("software", "Edited with: " + text, "Shows the apps and versions you use.", "info"));
  }
  return out;
}

std::vector<FindingDraft> xmp_findings(std::string_view file_bytes) {
  if ((file_bytes.size() >= 10 && file_bytes.find("<x:xmpmeta") != std::string_view::npos) ||
      png_encoded_xmp(file_bytes))
    return {metadata_finding("xmp", "Editing history (XMP)",
                             "Editors store document IDs and history that can link files together.", "attention")};
  return {};
}

}  // namespace lomarin::picture
