// Small UTF-8 helpers the picture check needs on recognised and stored texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lomarin::picture {

// Unicode White_Space.
bool is_white_space(char32_t cp);

// `text` without Unicode white space at either end. Bytes that are not valid
// UTF-8 are never white space.
std::string_view trim_white_space(std::string_view text);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 `text`.
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace lomarin::picture
