// Byte-to-text encoders of the identity code: standard Base64 (RFC 4648,
// section 4, padded) and lower-case Base32 without padding.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ksv::agent {

// Four characters for every started group of three bytes, padded with "=".
std::string Base64Encode(std::span<const uint8_t> data);

// The RFC 4648 Base32 alphabet in lower case, one character per whole 5-bit
// group: the last 1 to 4 bits are dropped and no "=" is written, so n bytes
// give floor(8n / 5) characters, the same prefix as the padded standard text.
std::string Base32Encode(std::span<const uint8_t> data);

}  // namespace ksv::agent
