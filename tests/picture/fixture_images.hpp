// The committed fixture pictures, and a test-only decoder that gives their grey
// pixels to the scanning units.
#pragma once

#include <filesystem>
#include <string>

#include "picture/gray_image.hpp"

namespace lomarin::picture::testing {

std::filesystem::path fixture(const std::string& name);

// The picture's grey pixels; empty (0 x 0) when it cannot be decoded.
GrayImage load_gray(const std::filesystem::path& path);

}  // namespace lomarin::picture::testing
