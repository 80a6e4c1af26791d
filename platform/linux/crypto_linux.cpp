// The machine's primitives on Linux: OpenSSL's SHA-256, ECDSA verification and
// random generator.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "platform/crypto.h"
#include "platform/key_storage.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"

namespace ksv::platform {
namespace {

uint32_t ReadLittleEndian32(const uint8_t* in) {
    return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 24);
}

// The public key of a P-256 ECC public blob; null for any other shape and for
// a point that is not on the curve.
EVP_PKEY* ImportPublicBlob(std::span<const uint8_t> blob) {
    if (blob.size() != kEccPublicP256BlobBytes) return nullptr;
    if (ReadLittleEndian32(blob.data()) != kEccPublicP256Magic) return nullptr;
    if (ReadLittleEndian32(blob.data() + 4) != kP256CoordinateBytes) return nullptr;
    unsigned char point[1 + 2 * kP256CoordinateBytes];
    point[0] = 0x04;
    std::memcpy(point + 1, blob.data() + 8, 2 * kP256CoordinateBytes);
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    if (!context || EVP_PKEY_fromdata_init(context) != 1 ||
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        EVP_PKEY_CTX_free(context);
        return nullptr;
    }
    EVP_PKEY_CTX_free(context);
    // Decoding already refuses points off the curve; the check says so
    // explicitly, whatever the provider does on import.
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    const bool valid = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!valid) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

class MachineCrypto final : public Crypto {
public:
    uint32_t Sha256(std::span<const uint8_t> data, Sha256Digest& digest) override {
        unsigned int length = 0;
        if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
            length != digest.size()) {
            return sec::kStatusUnsuccessful;
        }
        return sec::kSuccess;
    }

    uint32_t VerifyP256Signature(std::span<const uint8_t> publicBlob, std::span<const uint8_t> digest,
                                 std::span<const uint8_t> signature) override {
        EVP_PKEY* key = ImportPublicBlob(publicBlob);
        if (!key) return sec::kStatusInvalidParameter;
        uint32_t status = sec::kStatusInvalidSignature;
        ECDSA_SIG* parsed = ECDSA_SIG_new();
        BIGNUM* r = nullptr;
        BIGNUM* s = nullptr;
        if (parsed && signature.size() == kP256SignatureBytes && !digest.empty()) {
            r = BN_bin2bn(signature.data(), kP256CoordinateBytes, nullptr);
            s = BN_bin2bn(signature.data() + kP256CoordinateBytes, kP256CoordinateBytes, nullptr);
        }
        if (r && s && ECDSA_SIG_set0(parsed, r, s) == 1) {
            r = s = nullptr;  // owned by the signature now
            unsigned char* der = nullptr;
            const int derLength = i2d_ECDSA_SIG(parsed, &der);
            EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
            if (derLength > 0 && context && EVP_PKEY_verify_init(context) == 1 &&
                EVP_PKEY_verify(context, der, static_cast<size_t>(derLength), digest.data(), digest.size()) == 1) {
                status = sec::kSuccess;
            }
            EVP_PKEY_CTX_free(context);
            OPENSSL_free(der);
        }
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(parsed);
        EVP_PKEY_free(key);
        return status;
    }

    uint32_t GenerateRandom(std::span<uint8_t> output) override {
        if (output.empty()) return sec::kSuccess;
        return RAND_bytes(output.data(), static_cast<int>(output.size())) == 1 ? sec::kSuccess
                                                                               : sec::kStatusUnsuccessful;
    }

    uint32_t NewGuidText(std::wstring& text) override {
        text.clear();
        uint8_t bytes[16];
        if (GenerateRandom(bytes) != sec::kSuccess) return sec::kStatusUnsuccessful;
        bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
        bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
        char ascii[40];
        std::snprintf(ascii, sizeof ascii,
                      "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0], bytes[1],
                      bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                      bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
        text.assign(ascii, ascii + std::strlen(ascii));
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
