#include "platform/linux/randr_monitors.h"

#include <algorithm>

namespace ksv::platform::x11 {

std::optional<RootSize> ReadRootSize(::Display* display, ::Window root) {
    ::Window rootReturn = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, root, &rootReturn, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
    return RootSize{width, height};
}

std::vector<RandrMonitor> ReadRandrMonitors(::Display* display, ::Window root, bool hasRandr15) {
    std::vector<RandrMonitor> monitors;
    if (hasRandr15) {
        int count = 0;
        XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
        for (int i = 0; info && i < count; ++i) {
            const XRRMonitorInfo& monitor = info[i];
            if (monitor.width <= 0 || monitor.height <= 0) continue;
            monitors.push_back({static_cast<uint64_t>(monitor.name),
                                {monitor.x, monitor.y, monitor.x + monitor.width, monitor.y + monitor.height},
                                monitor.noutput > 0 ? monitor.outputs[0] : RROutput{0}});
        }
        if (info) XRRFreeMonitors(info);
    }
    if (monitors.empty()) {
        if (const std::optional<RootSize> size = ReadRootSize(display, root)) {
            monitors.push_back({kWholeScreenMonitor,
                                {0, 0, static_cast<int32_t>(size->width), static_cast<int32_t>(size->height)},
                                0});
        }
    }
    std::sort(monitors.begin(), monitors.end(),
              [](const RandrMonitor& a, const RandrMonitor& b) { return MonitorOrderBefore(a.area, b.area); });
    return monitors;
}

bool HasRandr15(::Display* display, int* eventBase) {
    int events = 0, errorBase = 0, major = 0, minor = 0;
    const bool has = XRRQueryExtension(display, &events, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
                     (major > 1 || (major == 1 && minor >= 5));
    if (eventBase) *eventBase = events;
    return has;
}

}  // namespace ksv::platform::x11
