// The RFC 1950 checksum that ends every zlib stream.
#pragma once

#include <cstdint>
#include <span>

namespace ksv::agent {

// a = 1 + sum of the bytes, b = sum of the running a values, both modulo
// 65521; the result is b * 65536 + a. Empty data gives 1.
uint32_t Adler32(std::span<const uint8_t> data);

}  // namespace ksv::agent
