#include "picture/decode.hpp"

#include <cstring>

namespace lomarin::picture {

std::string_view format_name(PictureFormat format) {
  switch (format) {
    case PictureFormat::Png: return "png";
    case PictureFormat::Jpeg: return "jpeg";
    case PictureFormat::Gif: return "gif";
    case PictureFormat::WebP: return "webp";
    case PictureFormat::Bmp: return "bmp";
  }
  return "png";
}

namespace {
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}
}  // namespace

std::optional<PictureFormat> sniff_format(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, std::string_view("\x89PNG\r\n\x1a\n", 8))) return PictureFormat::Png;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return PictureFormat::Jpeg;
  if (starts_with(bytes, "GIF89a") || starts_with(bytes, "GIF87a")) return PictureFormat::Gif;
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return PictureFormat::WebP;
  if (starts_with(bytes, "BM")) return PictureFormat::Bmp;
  return std::nullopt;
}

std::optional<std::size_t> admit_raster(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                        unsigned bits, const DecodeLimits& limits, DecodeFailure& failure) {
  if (width == 0 || height == 0) {
    failure = DecodeFailure::Malformed;
    return std::nullopt;
  }
  if (width > limits.max_width || height > limits.max_height) {
    failure = DecodeFailure::TooWide;
    return std::nullopt;
  }
  auto bytes = Raster::byte_size(width, height, layout, bits);
  if (!bytes || *bytes > limits.memory_budget) {
    failure = DecodeFailure::OverBudget;
    return std::nullopt;
  }
  return limits.memory_budget - *bytes;
}

DecodeResult decode_picture(std::span<const std::uint8_t> bytes, PictureFormat format, const DecodeLimits& limits,
                            Orientation turn) {
  switch (format) {
    case PictureFormat::Png: return decode_png(bytes, limits);
    case PictureFormat::Jpeg: return decode_jpeg(bytes, limits, turn);
    case PictureFormat::Gif: return decode_gif(bytes, limits);
    case PictureFormat::WebP: return decode_webp(bytes, limits);
    case PictureFormat::Bmp: return decode_bmp(bytes, limits);
  }
  return DecodeResult::error(DecodeFailure::Malformed);
}

}  // namespace lomarin::picture
