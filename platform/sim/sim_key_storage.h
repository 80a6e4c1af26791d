// A key storage for tests: passes every call through to the storage that was
// in force when it was made (the machine's, so keys are real), records what
// the agent asked for, fails chosen operations on demand, can hand out a
// scripted public blob, and counts handles still open. Installed for the life
// of the object.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/key_storage.h"

namespace ksv::platform::sim {

class SimKeyStorage final : public KeyStorage {
public:
    enum class Operation {
        OpenProvider,
        CreateKey,
        SetExportPolicy,
        FinalizeKey,
        ExportPkcs8,
        ExportPublic,
        ImportKey,
        OpenKey,
        SignHash,
        DeleteKey,
    };

    SimKeyStorage();
    ~SimKeyStorage() override;
    SimKeyStorage(const SimKeyStorage&) = delete;
    SimKeyStorage& operator=(const SimKeyStorage&) = delete;

    // The operation reports status (non-zero) from now on; 0 lets it through
    // again.
    void SetFailure(Operation operation, uint32_t status);
    // Every ECC public export returns these bytes instead of the real blob.
    void SetPublicBlob(std::vector<uint8_t> blob);

    // Names given to CreateKey, and names of the keys deleted, in call order.
    std::vector<std::wstring> CreatedNames() const;
    std::vector<std::wstring> DeletedNames() const;
    // Handles made by this storage and not yet freed or deleted.
    size_t OpenKeyHandles() const;
    size_t OpenProviderHandles() const;

    uint32_t OpenProvider(KeyProviderHandle& provider) override;
    void FreeProvider(KeyProviderHandle provider) override;
    uint32_t CreateKey(KeyProviderHandle provider, std::wstring_view name, bool overwrite, KeyHandle& key) override;
    uint32_t SetExportPolicy(KeyHandle key, uint32_t policy) override;
    uint32_t FinalizeKey(KeyHandle key) override;
    uint32_t ExportKey(KeyHandle key, KeyBlobType type, std::span<uint8_t> output, size_t& size) override;
    uint32_t ImportKey(KeyProviderHandle provider, KeyBlobType type, std::span<const uint8_t> blob,
                       KeyHandle& key) override;
    uint32_t OpenKey(KeyProviderHandle provider, std::wstring_view name, KeyHandle& key) override;
    uint32_t SignHash(KeyHandle key, std::span<const uint8_t> digest, std::span<uint8_t> signature,
                      size_t& size) override;
    void FreeKey(KeyHandle key) override;
    uint32_t DeleteKey(KeyHandle key) override;

private:
    uint32_t Failure(Operation operation) const;

    KeyStorage& inner_;
    KeyStorage* previous_;
    mutable std::mutex mutex_;
    std::map<Operation, uint32_t> failures_;
    std::optional<std::vector<uint8_t>> publicBlob_;
    std::vector<std::wstring> created_;
    std::vector<std::wstring> deleted_;
    std::map<KeyHandle, std::wstring> keys_;
    std::set<KeyProviderHandle> providers_;
};

}  // namespace ksv::platform::sim
