// The machine's primitives on Windows: CNG (BCrypt) for SHA-256, ECDSA P-256
// verification and random bytes, COM for new GUIDs.
#include <windows.h>

#include <bcrypt.h>
#include <objbase.h>

#include <algorithm>
#include <climits>

#include "platform/crypto.h"
#include "platform/key_storage.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"

namespace ksv::platform {
namespace {

// StringFromGUID2's braced form without its terminating zero.
constexpr int kGuidTextLength = 38;

bool Succeeded(NTSTATUS status) { return status >= 0; }

uint32_t ReadLittleEndian32(const uint8_t* in) {
    return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 24);
}

// An algorithm provider that closes itself.
class AlgorithmProvider {
public:
    explicit AlgorithmProvider(const wchar_t* algorithm)
        : status_(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0)) {
        if (!Succeeded(status_)) handle_ = nullptr;
    }
    ~AlgorithmProvider() {
        if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    AlgorithmProvider(const AlgorithmProvider&) = delete;
    AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;

    BCRYPT_ALG_HANDLE get() const { return handle_; }
    NTSTATUS status() const { return status_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
    NTSTATUS status_;
};

class MachineCrypto final : public Crypto {
public:
    uint32_t Sha256(std::span<const uint8_t> data, Sha256Digest& digest) override {
        if (data.size() > ULONG_MAX) return sec::kStatusInvalidParameter;
        AlgorithmProvider sha256(BCRYPT_SHA256_ALGORITHM);
        if (!sha256.get()) return static_cast<uint32_t>(sha256.status());
        const NTSTATUS status = BCryptHash(sha256.get(), nullptr, 0, const_cast<PUCHAR>(data.data()),
                                           static_cast<ULONG>(data.size()), digest.data(),
                                           static_cast<ULONG>(digest.size()));
        return Succeeded(status) ? sec::kSuccess : static_cast<uint32_t>(status);
    }

    uint32_t VerifyP256Signature(std::span<const uint8_t> publicBlob, std::span<const uint8_t> digest,
                                 std::span<const uint8_t> signature) override {
        // The blob's shape is checked here, so that the system sees only
        // P-256 signing keys whatever else its import would take.
        if (publicBlob.size() != kEccPublicP256BlobBytes || ReadLittleEndian32(publicBlob.data()) != kEccPublicP256Magic ||
            ReadLittleEndian32(publicBlob.data() + 4) != kP256CoordinateBytes) {
            return sec::kStatusInvalidParameter;
        }
        AlgorithmProvider ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
        if (!ecdsa.get()) return static_cast<uint32_t>(ecdsa.status());
        BCRYPT_KEY_HANDLE key = nullptr;
        // The import refuses a point that is not on the curve.
        if (!Succeeded(BCryptImportKeyPair(ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                                           const_cast<PUCHAR>(publicBlob.data()),
                                           static_cast<ULONG>(publicBlob.size()), 0))) {
            return sec::kStatusInvalidParameter;
        }
        uint32_t result = sec::kStatusInvalidSignature;
        if (signature.size() == kP256SignatureBytes && !digest.empty() && digest.size() <= ULONG_MAX &&
            Succeeded(BCryptVerifySignature(key, nullptr, const_cast<PUCHAR>(digest.data()),
                                            static_cast<ULONG>(digest.size()), const_cast<PUCHAR>(signature.data()),
                                            static_cast<ULONG>(signature.size()), 0))) {
            result = sec::kSuccess;
        }
        BCryptDestroyKey(key);
        return result;
    }

    uint32_t GenerateRandom(std::span<uint8_t> output) override {
        while (!output.empty()) {
            const ULONG chunk = static_cast<ULONG>(std::min<size_t>(output.size(), ULONG_MAX));
            const NTSTATUS status =
                BCryptGenRandom(nullptr, output.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
            if (!Succeeded(status)) return static_cast<uint32_t>(status);
            output = output.subspan(chunk);
        }
        return sec::kSuccess;
    }

    uint32_t NewGuidText(std::wstring& text) override {
        text.clear();
        GUID guid{};
        if (FAILED(CoCreateGuid(&guid))) return sec::kStatusUnsuccessful;
        wchar_t buffer[kGuidTextLength + 1] = {};
        if (StringFromGUID2(guid, buffer, kGuidTextLength + 1) != kGuidTextLength + 1) {
            return sec::kStatusUnsuccessful;
        }
        text.assign(buffer, kGuidTextLength);
        return sec::kSuccess;
    }
};

}  // namespace

template <>
Crypto& MachineService<Crypto>() {
    static MachineCrypto crypto;
    return crypto;
}

}  // namespace ksv::platform
