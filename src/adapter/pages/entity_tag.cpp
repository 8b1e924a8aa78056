/*
 * Hashes the bytes in one OpenSSL call and writes the front of the digest as quoted hex.
 */
#include "adapter/pages/entity_tag.hpp"

#include <openssl/evp.h>

namespace tarvo::adapter::pages {

std::string EntityTag(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  std::string tag = "\"";
  for (unsigned int i = 0; i < 16 && i < n; ++i) {
    // High half first, so the byte 0x3f is written "3f".
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 0xf];
  }
  tag += '"';
  return tag;
}

}  // namespace tarvo::adapter::pages
