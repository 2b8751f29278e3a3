/*
 * Hashes bytes with mbedtls's one-shot SHA-256 and spells the 32-byte digest as lower-case hex.
 */
#include "common/sha256.h"

#include <mbedtls/sha256.h>

namespace qvn {

std::string digest_hex(const unsigned char* digest, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    // The high nibble is indexed by >> 4 and the low one by & 15: the byte 0xa5 becomes "a5".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[32];
  // The final 0 selects SHA-256 rather than SHA-224.
  if (mbedtls_sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest, 0) != 0) return {};
  return digest_hex(digest, sizeof digest);
}

}  // namespace qvn
