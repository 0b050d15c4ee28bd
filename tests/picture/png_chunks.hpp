// PNG chunks written by hand (zlib for the compressed ones), in the exact forms a
// test needs: text chunks of each kind, and profiles in the hex form exiv2 keeps
// EXIF in.
#pragma once

#include <string>
#include <string_view>

namespace lomarin::picture::testing {

// One chunk: its length, type, data and checksum.
std::string png_chunk(std::string_view type, std::string_view data);

// `bytes` as one zlib stream.
std::string deflated(std::string_view bytes);

// A 1 x 1 grey PNG with `before` (whole chunks) between its header and its pixels
// and `after` between its pixels and its end.
std::string png_with_chunks(std::string_view before, std::string_view after = {});

enum class TextForm { Plain, Compressed, International, InternationalCompressed };  // tEXt, zTXt, iTXt, iTXt
const char* text_form_name(TextForm form);

// A text chunk of `form` holding `text` under `keyword`.
std::string text_chunk(TextForm form, std::string_view keyword, std::string_view text);

// `bytes` as exiv2 writes a profile: "\n<name>\n", the length right-aligned in
// eight characters and a newline, then the bytes as lower-case hex digits, 72 to
// a line, each line ended by a newline.
std::string raw_profile_text(std::string_view name, std::string_view bytes);

}  // namespace lomarin::picture::testing
