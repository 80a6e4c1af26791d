// The machine's key storage: P-256 signing keys that live only in this
// process (ephemeral) or under a name in the store, created, finalized,
// exported, imported, used to sign and deleted. Statuses are the key-storage
// numbers of platform/status_codes.h (sec::k*); 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ksv::platform {

// Opaque handles; 0 is "none".
using KeyProviderHandle = uint64_t;
using KeyHandle = uint64_t;

enum class KeyBlobType {
    // The unencrypted PKCS#8 PrivateKeyInfo in DER.
    Pkcs8PrivateKey,
    // The platform's ECC public blob: a 32-bit magic, the coordinate length
    // as a little-endian 32-bit value, then X and Y of that length.
    EccPublic,
};

// Export policy bits of a key that is not yet finalized.
constexpr uint32_t kAllowExport = 0x1;
constexpr uint32_t kAllowPlaintextExport = 0x2;

// The magic of an ECC public blob of a P-256 signing key ("ECS1").
constexpr uint32_t kEccPublicP256Magic = 0x31534345;
// A P-256 coordinate's length, the length of the ECC public blob of a P-256
// key (magic, length, X, Y), and an ECDSA P-256 signature's (r, then s).
constexpr size_t kP256CoordinateBytes = 32;
constexpr size_t kEccPublicP256BlobBytes = 8 + 2 * kP256CoordinateBytes;
constexpr size_t kP256SignatureBytes = 2 * kP256CoordinateBytes;

class KeyStorage {
public:
    virtual ~KeyStorage() = default;

    // The software key storage provider.
    virtual uint32_t OpenProvider(KeyProviderHandle& provider) = 0;
    virtual void FreeProvider(KeyProviderHandle provider) = 0;

    // A new P-256 signing key object, usable once finalized. An empty name
    // makes an ephemeral key that never enters the store; a named key
    // enters the store when finalized, replacing one of the same name only
    // when overwrite is set (otherwise sec::kExists).
    virtual uint32_t CreateKey(KeyProviderHandle provider, std::wstring_view name, bool overwrite,
                               KeyHandle& key) = 0;
    // Only before finalizing; kAllowExport | kAllowPlaintextExport lets the
    // PKCS#8 export through.
    virtual uint32_t SetExportPolicy(KeyHandle key, uint32_t policy) = 0;
    virtual uint32_t FinalizeKey(KeyHandle key) = 0;
    // An empty output only reports the size; otherwise the blob is written
    // and size tells its length (sec::kBufferTooSmall when it does not fit).
    virtual uint32_t ExportKey(KeyHandle key, KeyBlobType type, std::span<uint8_t> output, size_t& size) = 0;
    // An ephemeral, finalized key from a blob (PKCS#8 only).
    virtual uint32_t ImportKey(KeyProviderHandle provider, KeyBlobType type, std::span<const uint8_t> blob,
                               KeyHandle& key) = 0;
    // A handle to the stored key of that name (sec::kBadKeyset when none).
    virtual uint32_t OpenKey(KeyProviderHandle provider, std::wstring_view name, KeyHandle& key) = 0;
    // ECDSA over a ready digest: r then s, 32 big-endian bytes each. An
    // empty output only reports the size.
    virtual uint32_t SignHash(KeyHandle key, std::span<const uint8_t> digest, std::span<uint8_t> signature,
                              size_t& size) = 0;
    // Releases the handle; a stored key stays in the store.
    virtual void FreeKey(KeyHandle key) = 0;
    // Removes the key from the store (if it is there) and releases the handle.
    virtual uint32_t DeleteKey(KeyHandle key) = 0;
};

// The key storage in force: the machine's own unless a test installed another.
KeyStorage& GetKeyStorage();
// Installs a key storage for the whole process; null puts the machine's back.
void InstallKeyStorage(KeyStorage* storage);

}  // namespace ksv::platform
