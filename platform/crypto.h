// The machine's cryptographic primitives: SHA-256, verification of a P-256
// signature, random bytes and new GUIDs. Statuses are the primitive numbers of
// platform/status_codes.h; 0 is success.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace ksv::platform {

using Sha256Digest = std::array<uint8_t, 32>;

class Crypto {
public:
    virtual ~Crypto() = default;

    virtual uint32_t Sha256(std::span<const uint8_t> data, Sha256Digest& digest) = 0;
    // Verifies r then s (32 big-endian bytes each) over a digest with the key
    // of an ECC public blob (magic kEccPublicP256Magic, length 32, X, Y; see
    // platform/key_storage.h). A blob of another shape or a point that is not
    // on the curve gives sec::kStatusInvalidParameter, a signature that does
    // not verify sec::kStatusInvalidSignature.
    virtual uint32_t VerifyP256Signature(std::span<const uint8_t> publicBlob, std::span<const uint8_t> digest,
                                         std::span<const uint8_t> signature) = 0;
    // From the system's preferred cryptographic random source.
    virtual uint32_t GenerateRandom(std::span<uint8_t> output) = 0;
    // A new random GUID in its braced text form: 38 characters, groups of 8,
    // 4, 4, 4 and 12 upper-case hexadecimal digits joined by hyphens.
    virtual uint32_t NewGuidText(std::wstring& text) = 0;
};

// The primitives in force: the machine's own unless a test installed others.
Crypto& GetCrypto();
// Installs primitives for the whole process; null puts the machine's back.
void InstallCrypto(Crypto* crypto);

}  // namespace ksv::platform
