// Placeholder until the Windows data protection piece exists: nothing can be protected.
#include <atomic>
#include <mutex>

#include "platform/data_protection.h"
#include "platform/status_codes.h"
#include "platform/windows/pending/missing_area.h"

namespace ksv::platform {
namespace {

std::once_flag reported;
void Missing() { windows_backend::ReportMissingArea(reported, "data protection (DPAPI)"); }

class PendingDataProtection final : public DataProtection {
public:
    uint32_t Protect(std::span<const uint8_t>, SecretBytes&) override { Missing(); return win32::kGenFailure; }
    uint32_t Unprotect(std::span<const uint8_t>, SecretBytes&) override { Missing(); return win32::kGenFailure; }
};

PendingDataProtection pending;
std::atomic<DataProtection*> installed{nullptr};

}  // namespace

std::unique_ptr<DataProtection> MakeMachineDataProtection(std::filesystem::path) {
    return std::make_unique<PendingDataProtection>();
}

std::filesystem::path DefaultMachineSecretFile() { return {}; }

DataProtection& GetDataProtection() {
    DataProtection* current = installed.load(std::memory_order_acquire);
    return current ? *current : pending;
}

void InstallDataProtection(DataProtection* value) { installed.store(value, std::memory_order_release); }

}  // namespace ksv::platform
