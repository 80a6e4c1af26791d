// Placeholder until the Windows key storage piece exists: no key can be made or opened.
#include <atomic>
#include <mutex>

#include "platform/key_storage.h"
#include "platform/status_codes.h"
#include "platform/windows/pending/missing_area.h"

namespace ksv::platform {
namespace {

std::once_flag reported;
void Missing() { windows_backend::ReportMissingArea(reported, "key storage (NCrypt)"); }

class PendingKeyStorage final : public KeyStorage {
public:
    uint32_t OpenProvider(KeyProviderHandle&) override { Missing(); return sec::kNotSupported; }
    void FreeProvider(KeyProviderHandle) override {}
    uint32_t CreateKey(KeyProviderHandle, std::wstring_view, bool, KeyHandle&) override { Missing(); return sec::kNotSupported; }
    uint32_t SetExportPolicy(KeyHandle, uint32_t) override { return sec::kInvalidHandle; }
    uint32_t FinalizeKey(KeyHandle) override { return sec::kInvalidHandle; }
    uint32_t ExportKey(KeyHandle, KeyBlobType, std::span<uint8_t>, size_t&) override { return sec::kInvalidHandle; }
    uint32_t ImportKey(KeyProviderHandle, KeyBlobType, std::span<const uint8_t>, KeyHandle&) override {
        Missing();
        return sec::kNotSupported;
    }
    uint32_t OpenKey(KeyProviderHandle, std::wstring_view, KeyHandle&) override { Missing(); return sec::kNotSupported; }
    uint32_t SignHash(KeyHandle, std::span<const uint8_t>, std::span<uint8_t>, size_t&) override { return sec::kInvalidHandle; }
    void FreeKey(KeyHandle) override {}
    uint32_t DeleteKey(KeyHandle) override { return sec::kInvalidHandle; }
};

PendingKeyStorage pending;
std::atomic<KeyStorage*> installed{nullptr};

}  // namespace

KeyStorage& GetKeyStorage() {
    KeyStorage* current = installed.load(std::memory_order_acquire);
    return current ? *current : pending;
}

void InstallKeyStorage(KeyStorage* value) { installed.store(value, std::memory_order_release); }

}  // namespace ksv::platform
