// SHA-256 digests as the launcher writes them: 64 lower-case hex digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvn {

// SHA-256 of `bytes` as 64 lower-case hex digits; empty if hashing fails.
std::string sha256_hex(std::string_view bytes);

// Two lower-case hex digits per byte of a digest, high nibble first.
std::string digest_hex(const unsigned char* digest, size_t n);

}  // namespace qvn
