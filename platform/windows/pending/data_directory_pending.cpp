// Placeholder until the Windows data directory piece exists: every request is refused.
#include <atomic>
#include <mutex>

#include "platform/data_directory.h"
#include "platform/status_codes.h"
#include "platform/windows/pending/missing_area.h"

namespace ksv::platform {
namespace {

std::once_flag reported;
void Missing() { windows_backend::ReportMissingArea(reported, "data directory access (SetNamedSecurityInfo)"); }

class PendingDataDirectoryAccess final : public DataDirectoryAccess {
public:
    uint32_t RestrictToOwner(const std::filesystem::path&) override { Missing(); return win32::kAccessDenied; }
    uint32_t WriteOwnerOnlyFile(const std::filesystem::path&, std::span<const uint8_t>) override {
        Missing();
        return win32::kAccessDenied;
    }
};

PendingDataDirectoryAccess pending;
std::atomic<DataDirectoryAccess*> installed{nullptr};

}  // namespace

DataDirectoryAccess& GetDataDirectoryAccess() {
    DataDirectoryAccess* current = installed.load(std::memory_order_acquire);
    return current ? *current : pending;
}

void InstallDataDirectoryAccess(DataDirectoryAccess* value) { installed.store(value, std::memory_order_release); }

}  // namespace ksv::platform
