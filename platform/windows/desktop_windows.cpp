// Desktops on Windows: the window station's input desktop and the calling
// thread's own desktop, as USER hands them out.
#include <windows.h>


#include "platform/desktop.h"
#include "platform/machine_services.h"

namespace ksv::platform {
namespace {

constexpr ACCESS_MASK kReadWriteSwitch = DESKTOP_READOBJECTS | DESKTOP_WRITEOBJECTS | DESKTOP_SWITCHDESKTOP;  // 0x181
// All nine desktop-specific rights.
constexpr ACCESS_MASK kAllDesktopRights = DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW | DESKTOP_CREATEMENU |
                                          DESKTOP_HOOKCONTROL | DESKTOP_JOURNALRECORD | DESKTOP_JOURNALPLAYBACK |
                                          DESKTOP_ENUMERATE | DESKTOP_WRITEOBJECTS | DESKTOP_SWITCHDESKTOP;
static_assert(kReadWriteSwitch == 0x181 && kAllDesktopRights == 0x1FF);

HDESK DesktopOf(DesktopHandle desktop) { return reinterpret_cast<HDESK>(static_cast<uintptr_t>(desktop)); }
DesktopHandle HandleOf(HDESK desktop) { return static_cast<DesktopHandle>(reinterpret_cast<uintptr_t>(desktop)); }

class WindowsDesktops final : public Desktops {
public:
    DesktopHandle OpenInputDesktop(DesktopAccess access) override {
        const ACCESS_MASK mask = access == DesktopAccess::All ? kAllDesktopRights : kReadWriteSwitch;
        return HandleOf(::OpenInputDesktop(0, FALSE, mask));
    }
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
