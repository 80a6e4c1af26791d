// The machine's key storage on Linux: P-256 keys made and used by OpenSSL.
// The "store" of named keys lives in this process's memory only, so a private
// key never reaches the disk in the clear; the one key that must outlast a run
// (the device key) is kept by its owner, protected, in "device.key".
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/key_storage.h"
#include "platform/linux/key_storage_linux.h"
#include "platform/machine_services.h"
#include "platform/secret_bytes.h"
#include "platform/status_codes.h"

namespace ksv::platform {
namespace {

using PKey = std::shared_ptr<EVP_PKEY>;

PKey Wrap(EVP_PKEY* key) { return PKey(key, EVP_PKEY_free); }

bool IsP256(EVP_PKEY* key) {
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) {
        return false;
    }
    return std::strcmp(group, "prime256v1") == 0;
}

bool ExportCoordinates(EVP_PKEY* key, uint8_t* x, uint8_t* y) {
    BIGNUM* bx = nullptr;
    BIGNUM* by = nullptr;
    bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &bx) == 1 &&
              EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &by) == 1 &&
              BN_bn2binpad(bx, x, kP256CoordinateBytes) == static_cast<int>(kP256CoordinateBytes) &&
              BN_bn2binpad(by, y, kP256CoordinateBytes) == static_cast<int>(kP256CoordinateBytes);
    BN_free(bx);
    BN_free(by);
    return ok;
}

// The unencrypted PKCS#8 DER of a key, in memory that is zeroed when released.
bool EncodePkcs8(EVP_PKEY* key, SecretBytes& der) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    if (!info) return false;
    unsigned char* encoded = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &encoded);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0) return false;
    der.assign(encoded, encoded + length);
    OPENSSL_clear_free(encoded, static_cast<size_t>(length));
    return true;
}

PKey DecodePkcs8(std::span<const uint8_t> blob, uint32_t& status) {
    status = sec::kBadData;
    if (blob.empty() || blob.size() > 65536) return nullptr;
    const unsigned char* cursor = blob.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(blob.size()));
    if (!info) return nullptr;
    const bool whole = cursor == blob.data() + blob.size();
    PKey key = whole ? Wrap(EVP_PKCS82PKEY(info)) : nullptr;
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!key) return nullptr;
    if (!IsP256(key.get())) {
        status = sec::kNotSupported;
        return nullptr;
    }
    // A key whose public half does not belong to its private half would sign
    // with one key and announce another.
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
    const bool consistent = check && EVP_PKEY_pairwise_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    if (!consistent) return nullptr;
    status = sec::kSuccess;
    return key;
}

uint32_t SignDigest(EVP_PKEY* key, std::span<const uint8_t> digest, uint8_t* out) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    if (!context) return sec::kNoMemory;
    uint32_t status = sec::kFail;
    unsigned char der[128];
    size_t derLength = sizeof der;
    if (EVP_PKEY_sign_init(context) == 1 &&
        EVP_PKEY_sign(context, der, &derLength, digest.data(), digest.size()) == 1) {
        const unsigned char* cursor = der;
        ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength));
        if (signature) {
            const BIGNUM* r = ECDSA_SIG_get0_r(signature);
            const BIGNUM* s = ECDSA_SIG_get0_s(signature);
            if (BN_bn2binpad(r, out, kP256CoordinateBytes) == static_cast<int>(kP256CoordinateBytes) &&
                BN_bn2binpad(s, out + kP256CoordinateBytes, kP256CoordinateBytes) == static_cast<int>(kP256CoordinateBytes)) {
                status = sec::kSuccess;
            }
            ECDSA_SIG_free(signature);
        }
    }
    EVP_PKEY_CTX_free(context);
    return status;
}

void PutLittleEndian32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

class MachineKeyStorage final : public KeyStorage {
public:
    uint32_t OpenProvider(KeyProviderHandle& provider) override {
        std::lock_guard lock(mutex_);
        provider = nextHandle_++;
        providers_.insert(provider);
        return sec::kSuccess;
    }

    void FreeProvider(KeyProviderHandle provider) override {
        std::lock_guard lock(mutex_);
        providers_.erase(provider);
    }

    uint32_t CreateKey(KeyProviderHandle provider, std::wstring_view name, bool overwrite, KeyHandle& key) override {
        key = 0;
        std::lock_guard lock(mutex_);
        if (!providers_.count(provider)) return sec::kInvalidHandle;
        if (!name.empty() && !overwrite && store_.count(std::wstring(name))) return sec::kExists;
        key = nextHandle_++;
        keys_[key] = KeyObject{std::wstring(name), false, 0, nullptr};
        return sec::kSuccess;
    }

    uint32_t SetExportPolicy(KeyHandle key, uint32_t policy) override {
        std::lock_guard lock(mutex_);
        KeyObject* object = Find(key);
        if (!object) return sec::kInvalidHandle;
        if (object->finalized) return sec::kBadKeyState;
        if (policy & ~(kAllowExport | kAllowPlaintextExport)) return sec::kInvalidParameter;
        object->exportPolicy = policy;
        return sec::kSuccess;
    }

    uint32_t FinalizeKey(KeyHandle key) override {
        std::lock_guard lock(mutex_);
        KeyObject* object = Find(key);
        if (!object) return sec::kInvalidHandle;
        if (object->finalized) return sec::kBadKeyState;
        PKey made = Wrap(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        if (!made) return sec::kFail;
        object->key = made;
        object->finalized = true;
        if (!object->name.empty()) store_[object->name] = made;
        return sec::kSuccess;
    }

    uint32_t ExportKey(KeyHandle key, KeyBlobType type, std::span<uint8_t> output, size_t& size) override {
        size = 0;
        PKey pkey;
        uint32_t policy = 0;
        {
            std::lock_guard lock(mutex_);
            KeyObject* object = Find(key);
            if (!object) return sec::kInvalidHandle;
            if (!object->finalized) return sec::kBadKeyState;
            pkey = object->key;
            policy = object->exportPolicy;
        }
        if (type == KeyBlobType::EccPublic) {
            uint8_t blob[kEccPublicP256BlobBytes];
            PutLittleEndian32(blob, kEccPublicP256Magic);
            PutLittleEndian32(blob + 4, kP256CoordinateBytes);
            if (!ExportCoordinates(pkey.get(), blob + 8, blob + 8 + kP256CoordinateBytes)) return sec::kFail;
            return Deliver(blob, sizeof blob, output, size);
        }
        constexpr uint32_t kPlaintextPolicy = kAllowExport | kAllowPlaintextExport;
        if ((policy & kPlaintextPolicy) != kPlaintextPolicy) return sec::kNotSupported;
        SecretBytes der;
        if (!EncodePkcs8(pkey.get(), der)) return sec::kFail;
        return Deliver(der.data(), der.size(), output, size);
    }

    uint32_t ImportKey(KeyProviderHandle provider, KeyBlobType type, std::span<const uint8_t> blob,
                       KeyHandle& key) override {
        key = 0;
        {
            std::lock_guard lock(mutex_);
            if (!providers_.count(provider)) return sec::kInvalidHandle;
        }
        if (type != KeyBlobType::Pkcs8PrivateKey) return sec::kNotSupported;
        uint32_t status = sec::kSuccess;
        PKey pkey = DecodePkcs8(blob, status);
        if (!pkey) return status;
        std::lock_guard lock(mutex_);
        key = nextHandle_++;
        keys_[key] = KeyObject{std::wstring(), true, 0, pkey};
        return sec::kSuccess;
    }

    uint32_t OpenKey(KeyProviderHandle provider, std::wstring_view name, KeyHandle& key) override {
        key = 0;
        std::lock_guard lock(mutex_);
        if (!providers_.count(provider)) return sec::kInvalidHandle;
        auto stored = store_.find(std::wstring(name));
        if (name.empty() || stored == store_.end()) return sec::kBadKeyset;
        key = nextHandle_++;
        keys_[key] = KeyObject{stored->first, true, 0, stored->second};
        return sec::kSuccess;
    }

    uint32_t SignHash(KeyHandle key, std::span<const uint8_t> digest, std::span<uint8_t> signature,
                      size_t& size) override {
        size = 0;
        PKey pkey = KeyOf(key);
        if (!pkey) return sec::kInvalidHandle;
        if (digest.empty()) return sec::kInvalidParameter;
        if (signature.empty()) {
            size = kP256SignatureBytes;
            return sec::kSuccess;
        }
        if (signature.size() < kP256SignatureBytes) return sec::kBufferTooSmall;
        const uint32_t status = SignDigest(pkey.get(), digest, signature.data());
        if (status == sec::kSuccess) size = kP256SignatureBytes;
        return status;
    }

    void FreeKey(KeyHandle key) override {
        std::lock_guard lock(mutex_);
        keys_.erase(key);
    }

    uint32_t DeleteKey(KeyHandle key) override {
        std::lock_guard lock(mutex_);
        KeyObject* object = Find(key);
        if (!object) return sec::kInvalidHandle;
        if (!object->name.empty()) store_.erase(object->name);
        keys_.erase(key);
        return sec::kSuccess;
    }

    PKey KeyOf(KeyHandle key) {
        std::lock_guard lock(mutex_);
        KeyObject* object = Find(key);
        return object && object->finalized ? object->key : nullptr;
    }

private:
    struct KeyObject {
        std::wstring name;
        bool finalized = false;
        uint32_t exportPolicy = 0;
        PKey key;
    };

    KeyObject* Find(KeyHandle key) {
        auto found = keys_.find(key);
        return found == keys_.end() ? nullptr : &found->second;
    }

    static uint32_t Deliver(const uint8_t* blob, size_t length, std::span<uint8_t> output, size_t& size) {
        if (output.empty()) {
            size = length;
            return sec::kSuccess;
        }
        if (output.size() < length) return sec::kBufferTooSmall;
        std::memcpy(output.data(), blob, length);
        size = length;
        return sec::kSuccess;
    }

    std::mutex mutex_;
    uint64_t nextHandle_ = 1;
    std::set<KeyProviderHandle> providers_;
    std::unordered_map<KeyHandle, KeyObject> keys_;
    std::map<std::wstring, PKey> store_;
};

MachineKeyStorage& MachineStorage() {
    static MachineKeyStorage storage;
    return storage;
}

}  // namespace

template <>
KeyStorage& MachineService<KeyStorage>() { return MachineStorage(); }

namespace linux_backend {

std::shared_ptr<EVP_PKEY> OpenSslKeyOf(KeyHandle key) { return MachineStorage().KeyOf(key); }

}  // namespace linux_backend
}  // namespace ksv::platform
