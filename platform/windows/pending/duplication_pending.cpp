// Placeholder until the Windows duplication piece exists: no device can be made, so capture falls back to GDI.
#include <atomic>
#include <mutex>

#include "platform/duplication.h"
#include "platform/status_codes.h"
#include "platform/windows/pending/missing_area.h"

namespace ksv::platform {
namespace {

std::once_flag reported;
void Missing() { windows_backend::ReportMissingArea(reported, "desktop duplication (DXGI)"); }

class PendingDuplication final : public Duplication {
public:
    std::unique_ptr<DuplicationDevice> CreateDevice() override { Missing(); return nullptr; }
};

PendingDuplication pending;
std::atomic<Duplication*> installed{nullptr};

}  // namespace

Duplication& GetDuplication() {
    Duplication* current = installed.load(std::memory_order_acquire);
    return current ? *current : pending;
}

void InstallDuplication(Duplication* value) { installed.store(value, std::memory_order_release); }

}  // namespace ksv::platform
