// Placeholder until the Windows desktops piece exists: no desktop can be opened.
#include <atomic>
#include <mutex>

#include "platform/desktop.h"
#include "platform/status_codes.h"
#include "platform/windows/pending/missing_area.h"

namespace ksv::platform {
namespace {

std::once_flag reported;
void Missing() { windows_backend::ReportMissingArea(reported, "desktop attachment (OpenInputDesktop)"); }

class PendingDesktops final : public Desktops {
public:
    DesktopHandle OpenInputDesktop() override { Missing(); return 0; }
    DesktopHandle ThreadDesktop() override { Missing(); return 0; }
    bool SetThreadDesktop(DesktopHandle) override { return false; }
    void CloseDesktop(DesktopHandle) override {}
};

PendingDesktops pending;
std::atomic<Desktops*> installed{nullptr};

}  // namespace

Desktops& GetDesktops() {
    Desktops* current = installed.load(std::memory_order_acquire);
    return current ? *current : pending;
}

void InstallDesktops(Desktops* value) { installed.store(value, std::memory_order_release); }

}  // namespace ksv::platform
