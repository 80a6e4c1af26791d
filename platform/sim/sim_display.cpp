#include "platform/sim/sim_display.h"

#include <algorithm>
#include <climits>

namespace ksv::platform::sim {

bool SimDisplay::RequestPerMonitorDpiAwareness() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("per-monitor-dpi");
    return perMonitorSucceeds_;
}

void SimDisplay::RequestSystemDpiAwareness() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("system-dpi");
}

void SimDisplay::EnumerateMonitors(MonitorCallback callback, void* userValue) {
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back("enumerate");
        count = monitors_.size();
    }
    // Handles are positions + 1, so that 0 never names a monitor.
    for (size_t i = 0; i < count; ++i) {
        if (!callback(static_cast<MonitorHandle>(i + 1), nullptr, nullptr, userValue)) break;
    }
}

bool SimDisplay::MonitorArea(MonitorHandle monitor, ScreenRect& area) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (monitor == 0 || monitor > monitors_.size()) return false;
    const SimMonitor& entry = monitors_[static_cast<size_t>(monitor - 1)];
    if (entry.areaFails) return false;
    area = entry.area;
    return true;
}

VirtualScreen SimDisplay::VirtualScreenArea() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (virtualScreen_) return *virtualScreen_;
    if (monitors_.empty()) return {};
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (const SimMonitor& monitor : monitors_) {
        left = std::min(left, monitor.area.left);
        top = std::min(top, monitor.area.top);
        right = std::max(right, monitor.area.right);
        bottom = std::max(bottom, monitor.area.bottom);
    }
    return {left, top, right - left, bottom - top};
}

bool SimDisplay::DisplayDeviceAt(uint32_t index, DisplayDevice& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= devices_.size()) return false;
    device = devices_[index];
    return true;
}

void SimDisplay::SetMonitors(std::vector<SimMonitor> monitors) {
    std::lock_guard<std::mutex> lock(mutex_);
    monitors_ = std::move(monitors);
}

void SimDisplay::SetVirtualScreen(VirtualScreen screen) {
    std::lock_guard<std::mutex> lock(mutex_);
    virtualScreen_ = screen;
}

void SimDisplay::SetDisplayDevices(std::vector<DisplayDevice> devices) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_ = std::move(devices);
}

void SimDisplay::SetPerMonitorDpiSucceeds(bool succeeds) {
    std::lock_guard<std::mutex> lock(mutex_);
    perMonitorSucceeds_ = succeeds;
}

int SimDisplay::PerMonitorDpiCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), "per-monitor-dpi"));
}

int SimDisplay::SystemDpiCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), "system-dpi"));
}

int SimDisplay::Enumerations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), "enumerate"));
}

std::vector<std::string> SimDisplay::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

}  // namespace ksv::platform::sim
