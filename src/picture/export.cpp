#include "picture/export.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "picture/encode.hpp"
#include "picture/load.hpp"
#include "picture/picture_error.hpp"
#include "picture/source_stamp.hpp"
#include "core/files.hpp"
#include "core/utf8_text.hpp"

namespace lomarin::picture {

std::uint32_t saturate_u32(float value) {
  if (!(value > 0.0f)) return 0;  // NaN too
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::optional<PixelBox> redaction_box(const Redaction& r, std::uint32_t width, std::uint32_t height) {
  const auto W = static_cast<float>(width);
  const auto H = static_cast<float>(height);
  // fmax/fmin take the other operand when one is NaN: max(NaN, 0) = 0, min(NaN, 1) = 1.
  const std::uint32_t x0 = saturate_u32(std::trunc(std::fmax(r.x - 0.01f, 0.0f) * W));
  const std::uint32_t y0 = saturate_u32(std::trunc(std::fmax(r.y - 0.01f, 0.0f) * H));
  std::uint32_t x1 = saturate_u32(std::ceil(std::fmin((r.x + r.w) + 0.01f, 1.0f) * W));
  std::uint32_t y1 = saturate_u32(std::ceil(std::fmin((r.y + r.h) + 0.01f, 1.0f) * H));
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  x1 = std::min(x1, width);
  y1 = std::min(y1, height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return PixelBox{x0, y0, x1, y1};
}

void apply_redaction(Raster& picture, const Redaction& redaction) {
  auto box = redaction_box(redaction, picture.width(), picture.height());
  if (!box) return;
  if (redaction.mode == RedactionMode::Blur) {
    pixelate_and_blur(picture, *box);
    return;
  }
  const unsigned ch = picture.channels();
  for (std::uint32_t y = box->y0; y < box->y1; ++y) {
    std::uint8_t* p = picture.row(y) + std::size_t{box->x0} * ch;
    for (std::uint32_t x = box->x0; x < box->x1; ++x, p += ch) std::copy_n(kCoverColour, ch, p);
  }
}

namespace {

struct PathParts {
  std::optional<char> drive;  // lower case
  bool rooted = false;
  std::vector<std::string_view> names;
};

PathParts split_path(std::string_view p) {
  PathParts out;
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    out.drive = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    p.remove_prefix(2);
  }
  auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  out.rooted = !p.empty() && is_sep(p[0]);
  bool first = true;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i])) ++i;
    std::size_t j = i;
    while (j < p.size() && !is_sep(p[j])) ++j;
    if (j > i) {
      std::string_view name = p.substr(i, j - i);
      // A "." is dropped, except one that opens a relative path.
      if (name != "." || (first && !out.rooted && !out.drive && i == 0)) out.names.push_back(name);
      first = false;
    }
    i = j;
  }
  return out;
}

// The destination's file name: the text after its last "/" (trailing ones ignored).
std::string_view file_name(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The same file on disk, whatever the spelling: a link, a relative path, "..".
bool same_file_on_disk(std::string_view a, std::string_view b) {
  struct stat sa {}, sb {};
  if (::stat(std::string(a).c_str(), &sa) != 0 || ::stat(std::string(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool same_path_lexically(std::string_view a, std::string_view b) {
  const PathParts pa = split_path(a), pb = split_path(b);
  return pa.drive == pb.drive && pa.rooted == pb.rooted && pa.names == pb.names;
}

std::optional<ExportFormat> export_format_for(std::string_view destination) {
  const std::string_view name = file_name(destination);
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  if (!utf16_length(ext)) return std::nullopt;  // not UTF-8
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "jpg" || ext == "jpeg") return ExportFormat::Jpeg;
  if (ext == "png") return ExportFormat::Png;
  return std::nullopt;
}

Result<void> export_picture(std::string_view source, std::string_view destination,
                            const std::vector<Redaction>& redactions) {
  if (same_path_lexically(destination, source) || same_file_on_disk(destination, source)) {
    return fail(picture_validation_error(reasons::kWouldOverwriteOriginal));
  }
  const auto format = export_format_for(destination);
  if (!format) return fail(picture_validation_error(reasons::kUnsupportedDestination));

  const std::string source_path(source);
  const auto analysed = analysed_stamp(source_path);
  // Areas come from an analysis: without a record of one in this run (never
  // analysed, or analysed so long ago that the record was let go) nothing shows
  // they still fit the file, so they are not applied to it. A copy without areas
  // hides nothing and needs no record.
  if (!analysed && !redactions.empty()) return fail(picture_validation_error(reasons::kSourceChanged));
  const auto before = file_stamp(source_path);
  auto loaded = load_picture(std::filesystem::path(source_path));
  if (!loaded) return fail(std::move(loaded).error());
  if (analysed) {
    const auto after = file_stamp(source_path);
    const SourceStamp read{before.value_or(FileStamp{}), loaded->image.width(), loaded->image.height()};
    if (!before || !after || *before != *after || read != *analysed) {
      return fail(picture_validation_error(reasons::kSourceChanged));
    }
  }
  // The working picture is 8-bit RGBA, or RGB when the source has no alpha: a
  // missing alpha would be 255 everywhere, and stays 255 through cover and blur.
  Raster decoded = std::move(loaded->image);
  loaded->bytes = {};
  loaded->bytes.shrink_to_fit();
  auto working = has_alpha(decoded.layout()) ? to_rgba8(std::move(decoded)) : to_rgb8(std::move(decoded));
  if (!working) return fail(AppError::make(codes::kInternal));

  for (const Redaction& r : redactions) apply_redaction(*working, r);

  auto bytes = *format == ExportFormat::Jpeg ? encode_jpeg(*working, kExportJpegQuality) : encode_png_rgba(*working);
  if (!bytes) return fail(AppError::make(codes::kInternal));
  working.reset();
  return write_export(source, destination, std::string_view(bytes->data(), bytes->size()));
}

Result<void> write_export(std::string_view source, std::string_view destination, std::string_view bytes) {
  // A temporary file beside the destination renamed over it: a failed export
  // never leaves a half-written or destroyed destination. The destination was
  // checked against the source before the work began, but a link at its name may
  // have been pointed at the source since.
  const auto not_the_source = [&](const std::filesystem::path& target) {
    return !same_path_lexically(target.string(), source) && !same_file_on_disk(target.string(), source);
  };
  auto written = replace_file(std::filesystem::path(std::string(destination)), bytes, NewFileMode::Usual,
                              TargetLink::Follow, not_the_source);
  if (!written) {
    return fail(picture_validation_error(written.error() == ECANCELED ? reasons::kWouldOverwriteOriginal
                                                                      : reasons::kUnwritable));
  }
  return {};
}

}  // namespace lomarin::picture
