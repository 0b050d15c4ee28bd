// Base64 text of bytes: the standard alphabet with padding, and the URL-safe
// alphabet without padding.
#pragma once

#include <cstddef>
#include <string>

namespace lomarin {

std::string base64_standard(const unsigned char* data, std::size_t size);
std::string base64_url_unpadded(const unsigned char* data, std::size_t size);

}  // namespace lomarin
