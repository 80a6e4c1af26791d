// Primitives for tests: the machine's own, with chosen operations failing on
// demand. Installed for the life of the object.
#pragma once

#include <atomic>

#include "platform/crypto.h"

namespace ksv::platform::sim {

class SimCrypto final : public Crypto {
public:
    SimCrypto();
    ~SimCrypto() override;
    SimCrypto(const SimCrypto&) = delete;
    SimCrypto& operator=(const SimCrypto&) = delete;

    // Non-zero: the operation reports that status from now on.
    std::atomic<uint32_t> sha256Failure{0};
    std::atomic<uint32_t> randomFailure{0};
    std::atomic<uint32_t> guidFailure{0};

    uint32_t Sha256(std::span<const uint8_t> data, Sha256Digest& digest) override;
    uint32_t VerifyP256Signature(std::span<const uint8_t> publicBlob, std::span<const uint8_t> digest,
                                 std::span<const uint8_t> signature) override;
    uint32_t GenerateRandom(std::span<uint8_t> output) override;
    uint32_t NewGuidText(std::wstring& text) override;

private:
    Crypto& inner_;
};

}  // namespace ksv::platform::sim
