// The displays on Windows: EnumDisplayMonitors with GetMonitorInfoW for the
// monitors, the virtual-screen system metrics, EnumDisplayDevicesW for the
// adapters, and the DPI-awareness calls of user32 (the per-monitor one looked
// up by name, since older systems do not have it).
#include <windows.h>


#include "platform/display.h"
#include "platform/machine_services.h"

namespace ksv::platform {
namespace {

struct EnumerationContext {
    MonitorCallback callback;
    void* userValue;
};

BOOL CALLBACK ForwardMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
    auto* forward = reinterpret_cast<EnumerationContext*>(context);
    const bool more = forward->callback(static_cast<MonitorHandle>(reinterpret_cast<uintptr_t>(monitor)), nullptr,
                                        nullptr, forward->userValue);
    return more ? TRUE : FALSE;
}

class WindowsDisplay final : public Display {
public:
    bool RequestPerMonitorDpiAwareness() override {
        using SetContext = BOOL(WINAPI*)(HANDLE);
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        if (!user32) return false;
        auto set = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
        if (!set) return false;
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
        return set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4))) != FALSE;
    }

    void RequestSystemDpiAwareness() override { SetProcessDPIAware(); }

    void EnumerateMonitors(MonitorCallback callback, void* userValue) override {
        EnumerationContext context{callback, userValue};
        EnumDisplayMonitors(nullptr, nullptr, ForwardMonitor, reinterpret_cast<LPARAM>(&context));
    }

    bool MonitorArea(MonitorHandle monitor, ScreenRect& area) override {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(monitor)), &info)) return false;
        area = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
        return true;
    }

    VirtualScreen VirtualScreenArea() override {
        return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    }

    bool DisplayDeviceAt(uint32_t index, DisplayDevice& device) override {
        DISPLAY_DEVICEW entry{};
        entry.cb = sizeof entry;
        if (!EnumDisplayDevicesW(nullptr, index, &entry, 0)) return false;
        device.description = entry.DeviceString;
        device.deviceId = entry.DeviceID;
        return true;
    }
};

}  // namespace

template <>
Display& MachineService<Display>() {
    static WindowsDisplay display;
    return display;
}

}  // namespace ksv::platform
