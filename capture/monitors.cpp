#include "capture/monitors.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace ksv::agent {
namespace {

// A one-time initialisation that tests can undo, which std::call_once cannot.
std::mutex dpiMutex;
std::atomic<bool> dpiAware{false};

}  // namespace

void EnsureDpiAwareness() {
    if (dpiAware.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(dpiMutex);
    if (dpiAware.load(std::memory_order_relaxed)) return;
    platform::Display& display = platform::GetDisplay();
    if (!display.RequestPerMonitorDpiAwareness()) display.RequestSystemDpiAwareness();
    dpiAware.store(true, std::memory_order_release);
}

void ResetDpiAwarenessForTests() {
    std::lock_guard<std::mutex> lock(dpiMutex);
    dpiAware.store(false, std::memory_order_release);
}

bool CollectMonitorRect(platform::MonitorHandle monitor, void* /*deviceContext*/, const platform::ScreenRect* /*clip*/,
                        void* userValue) {
    auto& list = *static_cast<std::vector<platform::ScreenRect>*>(userValue);
    platform::ScreenRect area;
    if (platform::GetDisplay().MonitorArea(monitor, area)) list.push_back(area);
    return true;
}

std::vector<platform::ScreenRect> EnumerateMonitors() {
    std::vector<platform::ScreenRect> list;
    platform::GetDisplay().EnumerateMonitors(&CollectMonitorRect, &list);
    std::sort(list.begin(), list.end(), platform::MonitorOrderBefore);
    return list;
}

int MonitorCount() {
    EnsureDpiAwareness();
    return static_cast<int>(EnumerateMonitors().size());
}

}  // namespace ksv::agent
