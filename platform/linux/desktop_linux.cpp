// Desktops on Linux: an X session has one desktop, which always receives the
// input, so every call succeeds. Opened handles are still distinct numbers,
// so that callers that track what they own behave as they do elsewhere.
#include <atomic>

#include "platform/desktop.h"
#include "platform/machine_services.h"

namespace ksv::platform {
namespace {

constexpr DesktopHandle kTheDesktop = 1;

class LinuxDesktops final : public Desktops {
public:
    DesktopHandle OpenInputDesktop(DesktopAccess) override { return nextHandle_.fetch_add(1); }
    DesktopHandle ThreadDesktop() override { return kTheDesktop; }
    bool SetThreadDesktop(DesktopHandle) override { return true; }
    void CloseDesktop(DesktopHandle) override {}

private:
    std::atomic<DesktopHandle> nextHandle_{kTheDesktop + 1};
};

}  // namespace

template <>
Desktops& MachineService<Desktops>() {
    static LinuxDesktops desktops;
    return desktops;
}

}  // namespace ksv::platform
