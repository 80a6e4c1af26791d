// A simulated set of displays for tests: scripted monitors in system order
// (any of which may fail to report its area), the virtual-screen metrics,
// display devices and the DPI calls, all recorded.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/display.h"

namespace ksv::platform::sim {

struct SimMonitor {
    ScreenRect area;
    // The monitor is enumerated but its information cannot be read.
    bool areaFails = false;
};

class SimDisplay final : public Display {
public:
    bool RequestPerMonitorDpiAwareness() override;
    void RequestSystemDpiAwareness() override;
    void EnumerateMonitors(MonitorCallback callback, void* userValue) override;
    bool MonitorArea(MonitorHandle monitor, ScreenRect& area) override;
    VirtualScreen VirtualScreenArea() override;
    bool DisplayDeviceAt(uint32_t index, DisplayDevice& device) override;

    // Monitors in the order the system enumerates them. Unless set on its
    // own, the virtual screen is the bounding box of the monitors.
    void SetMonitors(std::vector<SimMonitor> monitors);
    void SetVirtualScreen(VirtualScreen screen);
    void SetDisplayDevices(std::vector<DisplayDevice> devices);
    // False: the per-monitor awareness call is missing or refused.
    void SetPerMonitorDpiSucceeds(bool succeeds);

    int PerMonitorDpiCalls() const;
    int SystemDpiCalls() const;
    int Enumerations() const;
    // Every DPI call and enumeration so far: "per-monitor-dpi", "system-dpi",
    // "enumerate".
    std::vector<std::string> Calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<SimMonitor> monitors_;
    std::optional<VirtualScreen> virtualScreen_;
    std::vector<DisplayDevice> devices_;
    bool perMonitorSucceeds_ = true;
    std::vector<std::string> calls_;
};

// Installs a SimDisplay for the life of the object.
class ScopedSimDisplay {
public:
    ScopedSimDisplay() { InstallDisplay(&display_); }
    ~ScopedSimDisplay() { InstallDisplay(nullptr); }
    ScopedSimDisplay(const ScopedSimDisplay&) = delete;
    ScopedSimDisplay& operator=(const ScopedSimDisplay&) = delete;
    SimDisplay& operator*() { return display_; }
    SimDisplay* operator->() { return &display_; }

private:
    SimDisplay display_;
};

}  // namespace ksv::platform::sim
