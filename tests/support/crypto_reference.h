// Independent computations for checking the identity code: OpenSSL called
// directly, and plain bit-by-bit encoders, so that a test never checks the
// agent's code against itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ksv::test {

std::vector<uint8_t> ReferenceSha256(std::span<const uint8_t> data);
// RFC 4648 Base32 in lower case, whole 5-bit groups only, no padding.
std::string ReferenceBase32(std::span<const uint8_t> data);
// Base64url without padding; empty for text outside that alphabet.
std::vector<uint8_t> DecodeBase64Url(const std::string& text);
// 0x04 || X || Y of the key in a PKCS#8 DER; empty when it does not parse.
std::vector<uint8_t> PublicPointOfPkcs8(std::span<const uint8_t> pkcs8);
// ECDSA P-256 over SHA-256 of data, signature r || s, key 0x04 || X || Y.
bool VerifyWithPoint(std::span<const uint8_t> point, std::span<const uint8_t> data,
                     std::span<const uint8_t> signature);
// A new P-256 key pair as PKCS#8 DER, made by OpenSSL alone; curveName picks
// another curve ("secp384r1").
std::vector<uint8_t> NewPkcs8(const char* curveName = "prime256v1");

}  // namespace ksv::test
