#include "platform/sim/sim_crypto.h"

namespace ksv::platform::sim {

SimCrypto::SimCrypto() : inner_(GetCrypto()) { InstallCrypto(this); }

SimCrypto::~SimCrypto() { InstallCrypto(&inner_); }

uint32_t SimCrypto::Sha256(std::span<const uint8_t> data, Sha256Digest& digest) {
    if (uint32_t status = sha256Failure.load()) return status;
    return inner_.Sha256(data, digest);
}

uint32_t SimCrypto::VerifyP256Signature(std::span<const uint8_t> publicBlob, std::span<const uint8_t> digest,
                                        std::span<const uint8_t> signature) {
    return inner_.VerifyP256Signature(publicBlob, digest, signature);
}

uint32_t SimCrypto::GenerateRandom(std::span<uint8_t> output) {
    if (uint32_t status = randomFailure.load()) return status;
    return inner_.GenerateRandom(output);
}

uint32_t SimCrypto::NewGuidText(std::wstring& text) {
    text.clear();
    if (uint32_t status = guidFailure.load()) return status;
    return inner_.NewGuidText(text);
}

}  // namespace ksv::platform::sim
