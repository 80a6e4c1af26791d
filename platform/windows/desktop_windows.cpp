// Desktops on Windows: the window station's input desktop and the calling
// thread's own desktop, as USER hands them out.
#include <windows.h>


#include "platform/desktop.h"
#include "platform/machine_services.h"

namespace ksv::platform {
namespace {

// Reading what is shown, writing input into it and following a switch to it.
constexpr ACCESS_MASK kInputDesktopAccess = DESKTOP_READOBJECTS | DESKTOP_WRITEOBJECTS | DESKTOP_SWITCHDESKTOP;

HDESK DesktopOf(DesktopHandle desktop) { return reinterpret_cast<HDESK>(static_cast<uintptr_t>(desktop)); }
DesktopHandle HandleOf(HDESK desktop) { return static_cast<DesktopHandle>(reinterpret_cast<uintptr_t>(desktop)); }

class WindowsDesktops final : public Desktops {
public:
    DesktopHandle OpenInputDesktop() override { return HandleOf(::OpenInputDesktop(0, FALSE, kInputDesktopAccess)); }
    DesktopHandle ThreadDesktop() override { return HandleOf(::GetThreadDesktop(GetCurrentThreadId())); }
    bool SetThreadDesktop(DesktopHandle desktop) override {
        return desktop != 0 && ::SetThreadDesktop(DesktopOf(desktop)) != FALSE;
    }
    void CloseDesktop(DesktopHandle desktop) override {
        if (desktop != 0) ::CloseDesktop(DesktopOf(desktop));
    }
};

}  // namespace

template <>
Desktops& MachineService<Desktops>() {
    static WindowsDesktops desktops;
    return desktops;
}

}  // namespace ksv::platform
