#include "platform/sim/sim_key_storage.h"

#include <algorithm>
#include <cstring>

#include "platform/status_codes.h"

namespace ksv::platform::sim {

SimKeyStorage::SimKeyStorage() : inner_(GetKeyStorage()), previous_(&GetKeyStorage()) { InstallKeyStorage(this); }

SimKeyStorage::~SimKeyStorage() { InstallKeyStorage(previous_); }

void SimKeyStorage::SetFailure(Operation operation, uint32_t status) {
    std::lock_guard lock(mutex_);
    failures_[operation] = status;
}

void SimKeyStorage::SetPublicBlob(std::vector<uint8_t> blob) {
    std::lock_guard lock(mutex_);
    publicBlob_ = std::move(blob);
}

std::vector<std::wstring> SimKeyStorage::CreatedNames() const {
    std::lock_guard lock(mutex_);
    return created_;
}

std::vector<std::wstring> SimKeyStorage::DeletedNames() const {
    std::lock_guard lock(mutex_);
    return deleted_;
}

size_t SimKeyStorage::OpenKeyHandles() const {
    std::lock_guard lock(mutex_);
    return keys_.size();
}

size_t SimKeyStorage::OpenProviderHandles() const {
    std::lock_guard lock(mutex_);
    return providers_.size();
}

uint32_t SimKeyStorage::Failure(Operation operation) const {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(operation);
    return found == failures_.end() ? sec::kSuccess : found->second;
}

uint32_t SimKeyStorage::OpenProvider(KeyProviderHandle& provider) {
    provider = 0;
    if (uint32_t status = Failure(Operation::OpenProvider)) return status;
    const uint32_t status = inner_.OpenProvider(provider);
    if (status == sec::kSuccess) {
        std::lock_guard lock(mutex_);
        providers_.insert(provider);
    }
    return status;
}

void SimKeyStorage::FreeProvider(KeyProviderHandle provider) {
    {
        std::lock_guard lock(mutex_);
        providers_.erase(provider);
    }
    inner_.FreeProvider(provider);
}

uint32_t SimKeyStorage::CreateKey(KeyProviderHandle provider, std::wstring_view name, bool overwrite,
                                  KeyHandle& key) {
    key = 0;
    {
        std::lock_guard lock(mutex_);
        created_.emplace_back(name);
    }
    if (uint32_t status = Failure(Operation::CreateKey)) return status;
    const uint32_t status = inner_.CreateKey(provider, name, overwrite, key);
    if (status == sec::kSuccess) {
        std::lock_guard lock(mutex_);
        keys_[key] = std::wstring(name);
    }
    return status;
}

uint32_t SimKeyStorage::SetExportPolicy(KeyHandle key, uint32_t policy) {
    if (uint32_t status = Failure(Operation::SetExportPolicy)) return status;
    return inner_.SetExportPolicy(key, policy);
}

uint32_t SimKeyStorage::FinalizeKey(KeyHandle key) {
    if (uint32_t status = Failure(Operation::FinalizeKey)) return status;
    return inner_.FinalizeKey(key);
}

uint32_t SimKeyStorage::ExportKey(KeyHandle key, KeyBlobType type, std::span<uint8_t> output, size_t& size) {
    size = 0;
    if (type == KeyBlobType::Pkcs8PrivateKey) {
        if (uint32_t status = Failure(Operation::ExportPkcs8)) return status;
        return inner_.ExportKey(key, type, output, size);
    }
    if (uint32_t status = Failure(Operation::ExportPublic)) return status;
    std::lock_guard lock(mutex_);
    if (!publicBlob_) return inner_.ExportKey(key, type, output, size);
    size = publicBlob_->size();
    if (output.empty()) return sec::kSuccess;
    if (output.size() < size) return sec::kBufferTooSmall;
    std::copy(publicBlob_->begin(), publicBlob_->end(), output.begin());
    return sec::kSuccess;
}

uint32_t SimKeyStorage::ImportKey(KeyProviderHandle provider, KeyBlobType type, std::span<const uint8_t> blob,
                                  KeyHandle& key) {
    key = 0;
    if (uint32_t status = Failure(Operation::ImportKey)) return status;
    const uint32_t status = inner_.ImportKey(provider, type, blob, key);
    if (status == sec::kSuccess) {
        std::lock_guard lock(mutex_);
        keys_[key] = L"";
    }
    return status;
}

uint32_t SimKeyStorage::OpenKey(KeyProviderHandle provider, std::wstring_view name, KeyHandle& key) {
    key = 0;
    if (uint32_t status = Failure(Operation::OpenKey)) return status;
    const uint32_t status = inner_.OpenKey(provider, name, key);
    if (status == sec::kSuccess) {
        std::lock_guard lock(mutex_);
        keys_[key] = std::wstring(name);
    }
    return status;
}

uint32_t SimKeyStorage::SignHash(KeyHandle key, std::span<const uint8_t> digest, std::span<uint8_t> signature,
                                 size_t& size) {
    size = 0;
    if (uint32_t status = Failure(Operation::SignHash)) return status;
    return inner_.SignHash(key, digest, signature, size);
}

void SimKeyStorage::FreeKey(KeyHandle key) {
    {
        std::lock_guard lock(mutex_);
        keys_.erase(key);
    }
    inner_.FreeKey(key);
}

uint32_t SimKeyStorage::DeleteKey(KeyHandle key) {
    if (uint32_t status = Failure(Operation::DeleteKey)) return status;
    {
        std::lock_guard lock(mutex_);
        auto found = keys_.find(key);
        if (found != keys_.end()) {
            deleted_.push_back(found->second);
            keys_.erase(found);
        }
    }
    return inner_.DeleteKey(key);
}

}  // namespace ksv::platform::sim
