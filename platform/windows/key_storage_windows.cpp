// The machine's key storage on Windows: CNG key storage through the
// "Microsoft Software Key Storage Provider". The handles of the interface are
// the provider's own handles; the statuses are its own numbers.
#include <windows.h>

#include <ncrypt.h>

#include <algorithm>
#include <string>

#include "platform/key_storage.h"
#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/windows/key_name_windows.h"

namespace ksv::platform {
namespace {

NCRYPT_PROV_HANDLE ProviderOf(KeyProviderHandle provider) { return static_cast<NCRYPT_PROV_HANDLE>(provider); }
NCRYPT_KEY_HANDLE KeyOf(KeyHandle key) { return static_cast<NCRYPT_KEY_HANDLE>(key); }
uint32_t StatusOf(SECURITY_STATUS status) { return static_cast<uint32_t>(status); }
DWORD SizeOf(size_t size) { return static_cast<DWORD>(std::min<size_t>(size, MAXDWORD)); }

const wchar_t* BlobTypeName(KeyBlobType type) {
    return type == KeyBlobType::Pkcs8PrivateKey ? NCRYPT_PKCS8_PRIVATE_KEY_BLOB : BCRYPT_ECCPUBLIC_BLOB;
}

class MachineKeyStorage final : public KeyStorage {
public:
    uint32_t OpenProvider(KeyProviderHandle& provider) override {
        NCRYPT_PROV_HANDLE handle = 0;
        const SECURITY_STATUS status = NCryptOpenStorageProvider(&handle, MS_KEY_STORAGE_PROVIDER, 0);
        provider = status == ERROR_SUCCESS ? handle : 0;
        return StatusOf(status);
    }

    void FreeProvider(KeyProviderHandle provider) override {
        if (provider) NCryptFreeObject(ProviderOf(provider));
    }

    uint32_t CreateKey(KeyProviderHandle provider, std::wstring_view name, bool overwrite, KeyHandle& key) override {
        key = 0;
        const std::wstring keyName(name);
        NCRYPT_KEY_HANDLE handle = 0;
        // Without a name the key is never written to the store.
        const SECURITY_STATUS status =
            NCryptCreatePersistedKey(ProviderOf(provider), &handle, NCRYPT_ECDSA_P256_ALGORITHM,
                                     keyName.empty() ? nullptr : keyName.c_str(), 0,
                                     overwrite ? NCRYPT_OVERWRITE_KEY_FLAG : 0);
        if (status == ERROR_SUCCESS) key = handle;
        return StatusOf(status);
    }

    uint32_t SetExportPolicy(KeyHandle key, uint32_t policy) override {
        // The interface's policy bits are the provider's own
        // (NCRYPT_ALLOW_EXPORT_FLAG, NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG).
        DWORD value = policy;
        return StatusOf(NCryptSetProperty(KeyOf(key), NCRYPT_EXPORT_POLICY_PROPERTY, reinterpret_cast<PBYTE>(&value),
                                          sizeof value, 0));
    }

    uint32_t FinalizeKey(KeyHandle key) override {
        // A stored key is finalized without any chance of a prompt; a key of
        // this process alone has nothing to prompt for.
        const DWORD flags = windows_backend::StoredKeyName(key).empty() ? 0 : NCRYPT_SILENT_FLAG;
        return StatusOf(NCryptFinalizeKey(KeyOf(key), flags));
    }

    uint32_t ExportKey(KeyHandle key, KeyBlobType type, std::span<uint8_t> output, size_t& size) override {
        size = 0;
        DWORD written = 0;
        const SECURITY_STATUS status =
            NCryptExportKey(KeyOf(key), 0, BlobTypeName(type), nullptr, output.empty() ? nullptr : output.data(),
                            SizeOf(output.size()), &written, 0);
        if (status == ERROR_SUCCESS) size = written;
        return StatusOf(status);
    }

    uint32_t ImportKey(KeyProviderHandle provider, KeyBlobType type, std::span<const uint8_t> blob,
                       KeyHandle& key) override {
        key = 0;
        if (type != KeyBlobType::Pkcs8PrivateKey) return sec::kNotSupported;
        if (blob.empty() || blob.size() > MAXDWORD) return sec::kBadData;
        NCRYPT_KEY_HANDLE handle = 0;
        // No name and no parameters: a finalized key of this process only.
        const SECURITY_STATUS status =
            NCryptImportKey(ProviderOf(provider), 0, NCRYPT_PKCS8_PRIVATE_KEY_BLOB, nullptr, &handle,
                            const_cast<PBYTE>(blob.data()), static_cast<DWORD>(blob.size()), 0);
        if (status == ERROR_SUCCESS) key = handle;
        return StatusOf(status);
    }

    uint32_t OpenKey(KeyProviderHandle provider, std::wstring_view name, KeyHandle& key) override {
        key = 0;
        if (name.empty()) return sec::kBadKeyset;
        const std::wstring keyName(name);
        NCRYPT_KEY_HANDLE handle = 0;
        const SECURITY_STATUS status = NCryptOpenKey(ProviderOf(provider), &handle, keyName.c_str(), 0, 0);
        if (status == ERROR_SUCCESS) key = handle;
        return StatusOf(status);
    }

    uint32_t SignHash(KeyHandle key, std::span<const uint8_t> digest, std::span<uint8_t> signature,
                      size_t& size) override {
        size = 0;
        if (digest.empty() || digest.size() > MAXDWORD) return sec::kInvalidParameter;
        DWORD written = 0;
        // No padding information: ECDSA's own r then s.
        const SECURITY_STATUS status =
            NCryptSignHash(KeyOf(key), nullptr, const_cast<PBYTE>(digest.data()), static_cast<DWORD>(digest.size()),
                           signature.empty() ? nullptr : signature.data(), SizeOf(signature.size()), &written, 0);
        if (status == ERROR_SUCCESS) size = written;
        return StatusOf(status);
    }

    void FreeKey(KeyHandle key) override {
        if (key) NCryptFreeObject(KeyOf(key));
    }

    uint32_t DeleteKey(KeyHandle key) override {
        if (!key) return sec::kInvalidHandle;
        // A successful delete releases the handle too; a failed one leaves it
        // to be released here.
        const SECURITY_STATUS status = NCryptDeleteKey(KeyOf(key), NCRYPT_SILENT_FLAG);
        if (status != ERROR_SUCCESS) NCryptFreeObject(KeyOf(key));
        return StatusOf(status);
    }
};

}  // namespace

template <>
KeyStorage& MachineService<KeyStorage>() {
    static MachineKeyStorage storage;
    return storage;
}

}  // namespace ksv::platform
