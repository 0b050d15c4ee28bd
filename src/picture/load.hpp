// Loading a picture file for the picture check: a regular file of at most 40 MiB,
// read once, recognised by its first bytes and decoded within the limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/app_error.hpp"
#include "picture/decode.hpp"

namespace lomarin::picture {

inline constexpr std::uint64_t kMaxPictureFileBytes = 41943040;  // 40 MiB

struct LoadedPicture {
  Raster image;                     // as the decoder produced it, turned as the file is shown
  PictureFormat format;             // from the first bytes
  std::vector<std::uint8_t> bytes;  // the whole file, for the metadata scans
};

// The whole file, or "unreadable" / "too_large". Never reads more than the cap
// plus one byte, and refuses anything but a regular file (a pipe or a device could
// block or never end).
Result<std::vector<std::uint8_t>> read_picture_file(const std::filesystem::path& path,
                                                    std::uint64_t cap = kMaxPictureFileBytes);

// A JPEG stored turned or mirrored is turned as its EXIF Orientation says
// (`shown_orientation`), so the picture, its size and every area found in it are
// the ones the user sees.
Result<LoadedPicture> load_picture(const std::filesystem::path& path, const DecodeLimits& limits = {});

}  // namespace lomarin::picture
