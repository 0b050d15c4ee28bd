// Which way a picture file is shown: the orientation the webview applies when
// it shows the original file, so that the check, the preview and the cleaned
// copy see the picture as the user sees it.
#pragma once

#include <string_view>

#include "picture/decode.hpp"

namespace lomarin::picture {

// The EXIF Orientation tag of the file's EXIF block (main directory, tag 274):
// a SHORT of one value from 1 to 8. Upright when there is no block or no such
// field, when the field has another type or count, or another value, as the
// webview reads it. The block is read by `read_exif_directories`, within its
// bounds.
Orientation orientation_tag(std::string_view file);

// The orientation the picture is shown in. WebKitGTK (2.50) turns a JPEG by its
// tag but shows a PNG (eXIf chunk) and a WebP (EXIF chunk) as stored, whatever
// their tag says; GIF and BMP have none.
Orientation shown_orientation(std::string_view file, PictureFormat format);

}  // namespace lomarin::picture
