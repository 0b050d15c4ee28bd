// The redacted export: a copy of a picture rebuilt from its pixels, with chosen
// areas blurred or covered, written as JPEG or PNG by the destination's extension.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "picture/blur.hpp"
#include "picture/records.hpp"

namespace lomarin::picture {

enum class ExportFormat { Jpeg, Png };

inline constexpr std::uint8_t kCoverColour[4] = {0x11, 0x13, 0x17, 0xFF};  // #111317, opaque
inline constexpr int kExportJpegQuality = 92;

// The area of a redaction in whole pixels of a W × H picture: widened by a
// hundredth on every side, in 32-bit floats, conversions saturating; none when it
// covers no pixel.
std::optional<PixelBox> redaction_box(const Redaction& redaction, std::uint32_t width, std::uint32_t height);

// Saturating float → unsigned 32-bit conversion: NaN and negatives give 0.
std::uint32_t saturate_u32(float value);

// True when the two paths name the same file lexically: "/" and "\" both separate
// names, repeated separators, "." names (except one leading a relative path) and a
// trailing separator are ignored, a drive letter is compared without case.
bool same_path_lexically(std::string_view a, std::string_view b);

// JPEG for jpg/jpeg, PNG for png, in any letter case; none otherwise.
std::optional<ExportFormat> export_format_for(std::string_view destination);

// Edits the working picture (8-bit RGB or RGBA) for one redaction.
void apply_redaction(Raster& picture, const Redaction& redaction);

// Refuses a source whose file (size, modification time, identity) or dimensions
// differ from what an analysis of the same path in this run read: the findings'
// areas would land on other content.
Result<void> export_picture(std::string_view source, std::string_view destination,
                            const std::vector<Redaction>& redactions);

// The export's last step: writes `bytes` to the destination through a temporary
// file, and checks again right before the rename that the file about to be
// replaced (a link followed) is not the source.
Result<void> write_export(std::string_view source, std::string_view destination, std::string_view bytes);

}  // namespace lomarin::picture
