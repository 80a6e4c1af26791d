#include "platform/linux/randr_monitors.h"

#include <algorithm>

namespace ksv::platform::x11 {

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
        ::Window rootReturn = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (XGetGeometry(display, root, &rootReturn, &x, &y, &width, &height, &border, &depth)) {
            monitors.push_back(
                {kWholeScreenMonitor, {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)}, 0});
        }
    }
    std::sort(monitors.begin(), monitors.end(),
              [](const RandrMonitor& a, const RandrMonitor& b) { return MonitorOrderBefore(a.area, b.area); });
    return monitors;
}

bool HasRandr15(::Display* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 5));
}

}  // namespace ksv::platform::x11
