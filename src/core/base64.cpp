/*
 * Encodes bytes as Base64 through OpenSSL's EVP_EncodeBlock, and derives the URL-safe unpadded
 * form from the standard one.
 */
#include "core/base64.hpp"

#include <openssl/evp.h>

namespace lomarin {

std::string base64_standard(const unsigned char* data, std::size_t size) {
  // Four characters per three bytes, rounded up, plus the NUL the encoder writes; 5 bytes need 8 +
  // 1. The resize then drops the NUL.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64_url_unpadded(const unsigned char* data, std::size_t size) {
  std::string out = base64_standard(data, size);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace lomarin
