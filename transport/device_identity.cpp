// The device key lives in the platform's key storage (OpenSSL in memory on
// Linux); "device.key" holds its PKCS#8 export as the platform's data
// protection for this machine returns it, nothing before or after. Every
// buffer that holds the plaintext export is secret memory, zeroed whenever
// it is released.
#include "transport/device_identity.h"

#include <filesystem>

#include "common/base_encoding.h"
#include "common/format_failure.h"
#include "platform/console_output.h"
#include "platform/crypto.h"
#include "platform/data_directory.h"
#include "platform/data_protection.h"
#include "platform/secret_bytes.h"
#include "platform/status_codes.h"
#include "platform/text.h"
#include "transport/data_directory_rules.h"

namespace ksv::agent {
namespace {

using platform::GetKeyStorage;
using platform::KeyBlobType;
using platform::KeyHandle;
using platform::KeyProviderHandle;
using platform::SecretBytes;
using platform::sec::kSuccess;

constexpr size_t kDeviceIdLength = 16;
constexpr size_t kLargestKeyFile = 1 << 20;

std::string Base64Url(std::span<const uint8_t> bytes) {
    std::string text = Base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// A new device key and its plaintext PKCS#8 export.
bool CreateDeviceKey(KeyHandle& key, SecretBytes& pkcs8, std::string& error) {
    platform::KeyStorage& storage = GetKeyStorage();
    key = 0;
    KeyProviderHandle provider = 0;
    uint32_t status = storage.OpenProvider(provider);
    if (status != kSuccess) {
        error = FormatFailure("NCryptOpenStorageProvider", status);
        return false;
    }
    auto fail = [&](const char* call, uint32_t code) {
        error = FormatFailure(call, code);
        if (provider) storage.FreeProvider(provider);
        if (key) storage.FreeKey(key);
        key = 0;
        SecretBytes().swap(pkcs8);
        return false;
    };
    // With no name the key never enters the store.
    status = storage.CreateKey(provider, L"", false, key);
    if (status != kSuccess) return fail("NCryptCreatePersistedKey", status);
    status = storage.SetExportPolicy(key, platform::kAllowExport | platform::kAllowPlaintextExport);
    if (status != kSuccess) return fail("NCryptSetProperty(EXPORT_POLICY)", status);
    status = storage.FinalizeKey(key);
    storage.FreeProvider(provider);
    provider = 0;
    if (status != kSuccess) return fail("NCryptFinalizeKey", status);
    size_t size = 0;
    status = storage.ExportKey(key, KeyBlobType::Pkcs8PrivateKey, {}, size);
    if (status != kSuccess) return fail("NCryptExportKey(PKCS8 size)", status);
    pkcs8.assign(size, 0);
    status = storage.ExportKey(key, KeyBlobType::Pkcs8PrivateKey, pkcs8, size);
    if (status != kSuccess) return fail("NCryptExportKey(PKCS8)", status);
    pkcs8.resize(size);
    return true;
}

uint32_t ReadLittleEndian32(const uint8_t* in) {
    return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 24);
}

// The key's public coordinates, from its ECC public blob.
bool ExportPublicKey(KeyHandle key, std::vector<uint8_t>& x, std::vector<uint8_t>& y, std::string& error) {
    platform::KeyStorage& storage = GetKeyStorage();
    size_t size = 0;
    uint32_t status = storage.ExportKey(key, KeyBlobType::EccPublic, {}, size);
    if (status != kSuccess) {
        error = FormatFailure("NCryptExportKey(ECCPUBLIC size)", status);
        return false;
    }
    std::vector<uint8_t> blob(size, 0);
    status = storage.ExportKey(key, KeyBlobType::EccPublic, blob, size);
    if (status != kSuccess) {
        error = FormatFailure("NCryptExportKey(ECCPUBLIC)", status);
        return false;
    }
    blob.resize(std::min(size, blob.size()));
    if (blob.size() < 8) {
        error = "the exported public key blob is too small";
        return false;
    }
    const uint64_t length = ReadLittleEndian32(blob.data() + 4);
    if (8 + 2 * length > blob.size()) {
        error = "the exported public key blob is truncated";
        return false;
    }
    x.assign(blob.begin() + 8, blob.begin() + 8 + static_cast<ptrdiff_t>(length));
    y.assign(blob.begin() + 8 + static_cast<ptrdiff_t>(length), blob.begin() + 8 + 2 * static_cast<ptrdiff_t>(length));
    return true;
}

// Why an existing "device.key" could not be read, in words an operator can
// act on, with the platform's number.
std::string UnreadableKeyFileText(uint32_t status) {
    const char* reason = "it could not be read";
    switch (status) {
        case platform::win32::kAccessDenied: reason = "access denied"; break;
        case platform::win32::kReadFault: reason = "an I/O error"; break;
        case platform::win32::kBadFileType:
            reason = "not a regular file: a FIFO, a device, a directory or a link to nothing";
            break;
        default: break;
    }
    return std::string("device.key exists but cannot be read (") + reason + ", " + FormatStatus(status) +
           "); it is left unchanged and no new identity is made";
}

// The device key of an existing "device.key"; 0 with the reason in error.
KeyHandle LoadDeviceKey(std::span<const uint8_t> protectedBytes, std::string& error) {
    SecretBytes plaintext;
    uint32_t status = platform::GetDataProtection().Unprotect(protectedBytes, plaintext);
    if (status != kSuccess) {
        error = FormatFailure("CryptUnprotectData", status);
        return 0;
    }
    platform::KeyStorage& storage = GetKeyStorage();
    KeyProviderHandle provider = 0;
    status = storage.OpenProvider(provider);
    if (status != kSuccess) {
        error = FormatFailure("NCryptOpenStorageProvider", status);
        return 0;
    }
    KeyHandle key = 0;
    status = storage.ImportKey(provider, KeyBlobType::Pkcs8PrivateKey, plaintext, key);
    storage.FreeProvider(provider);
    if (status != kSuccess) {
        error = FormatFailure("NCryptImportKey(PKCS8)", status);
        return 0;
    }
    return key;
}

// A new device key, stored protected in the key file before it is used.
KeyHandle CreateAndStoreDeviceKey(const std::filesystem::path& file, std::string& error) {
    KeyHandle key = 0;
    SecretBytes pkcs8;
    if (!CreateDeviceKey(key, pkcs8, error)) return 0;
    SecretBytes protectedBytes;
    const uint32_t status = platform::GetDataProtection().Protect(pkcs8, protectedBytes);
    SecretBytes().swap(pkcs8);
    if (status != kSuccess) {
        GetKeyStorage().FreeKey(key);
        error = FormatFailure("CryptProtectData", status);
        return 0;
    }
    // An identity that cannot be stored would change with the next run, so it
    // is not used at all.
    if (platform::GetDataDirectoryAccess().WriteOwnerOnlyFile(file, protectedBytes) != platform::win32::kSuccess) {
        GetKeyStorage().FreeKey(key);
        error = "could not write device.key";
        return 0;
    }
    return key;
}

}  // namespace

DeviceIdentity::~DeviceIdentity() {
    if (key) GetKeyStorage().FreeKey(key);
}

std::vector<uint8_t> DeviceIdentity::PublicPointBytes() const {
    std::vector<uint8_t> point;
    point.reserve(1 + x.size() + y.size());
    point.push_back(0x04);
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    return point;
}

std::string DeviceIdentity::PublicJwk() const {
    return std::string("{\"kty\":\"EC\",\"crv\":\"P-256\",\"x\":\"") + Base64Url(x) + "\",\"y\":\"" + Base64Url(y) +
           "\"}";
}

bool DeviceIdentity::SignSha256(std::span<const uint8_t> data, std::vector<uint8_t>& signature) const {
    signature.clear();
    if (!key) return false;
    platform::Sha256Digest digest{};
    if (platform::GetCrypto().Sha256(data, digest) != kSuccess) return false;
    platform::KeyStorage& storage = GetKeyStorage();
    size_t size = 0;
    if (storage.SignHash(key, digest, {}, size) != kSuccess) return false;
    signature.assign(size, 0);
    if (storage.SignHash(key, digest, signature, size) != kSuccess) {
        signature.clear();
        return false;
    }
    signature.resize(std::min(size, signature.size()));
    return true;
}

std::string DeviceIdFromBytes(std::span<const uint8_t> bytes) {
    platform::Sha256Digest digest{};
    if (platform::GetCrypto().Sha256(bytes, digest) != kSuccess) return "";
    return Base32Encode(digest).substr(0, kDeviceIdLength);
}

std::unique_ptr<DeviceIdentity> LoadOrCreateDeviceIdentity(const std::wstring& dataDir, std::string& error) {
    error.clear();
    const std::filesystem::path directory = platform::PathFromWide(dataDir);
    // An empty path would put the key wherever the agent was started; it is
    // also what an account without a home folder has by default.
    if (directory.empty()) {
        error = "no data directory (an empty path, or an account without a home folder): pass --data-dir PATH";
        return nullptr;
    }
    std::error_code ignored;
    // A failure shows later, as a directory that cannot be restricted or a
    // key file that cannot be written.
    std::filesystem::create_directories(directory, ignored);
    std::string restrictError;
    if (!RestrictDataDirectory(dataDir, restrictError)) {
        // Never waited for: serve is still to listen.
        platform::WriteStandardErrorNow("[identity] could not restrict the data directory: " + restrictError + "\n");
    }
    const std::filesystem::path file = directory / "device.key";
    // Runs that start together on a new directory must end with one
    // identity: the first to hold the lock makes the key, the others find and
    // load it. A directory that cannot even be opened is left to fail below,
    // with the texts of a directory that cannot be read or written.
    std::unique_ptr<platform::DirectoryLock> lock;
    if (platform::GetDataDirectoryAccess().Lock(directory, lock) == platform::win32::kLockViolation) {
        error = "another run of the agent holds the data directory";
        return nullptr;
    }

    // Only a missing or empty file makes way for a new key. A file that is
    // there but cannot be read may be the only copy of this machine's
    // identity (readable again once its access or disk is mended), so it is
    // reported and kept, like content that cannot be decrypted.
    std::vector<uint8_t> stored;
    const uint32_t status = platform::GetDataDirectoryAccess().ReadWholeFile(file, kLargestKeyFile, stored);
    const bool missing = status == platform::win32::kFileNotFound || status == platform::win32::kPathNotFound;
    if (status == platform::win32::kFileTooLarge) {
        // Far beyond any protected key: as undecryptable as damaged content,
        // and kept like it, without reading it into memory.
        error = FormatFailure("CryptUnprotectData", platform::win32::kInvalidData);
        return nullptr;
    }
    if (status != platform::win32::kSuccess && !missing) {
        error = UnreadableKeyFileText(status);
        return nullptr;
    }
    const KeyHandle key = stored.empty() ? CreateAndStoreDeviceKey(file, error) : LoadDeviceKey(stored, error);
    if (!key) return nullptr;

    std::unique_ptr<DeviceIdentity> identity(new DeviceIdentity(key));
    if (!ExportPublicKey(identity->key, identity->x, identity->y, error)) return nullptr;
    identity->deviceId = DeviceIdFromBytes(identity->PublicPointBytes());
    if (identity->deviceId.size() != kDeviceIdLength) {
        error = "could not derive the device id";
        return nullptr;
    }
    return identity;
}

}  // namespace ksv::agent
