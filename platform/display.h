// The machine's displays: the monitors with their areas, the virtual screen
// that spans them, the display devices with their descriptions, and the
// request for DPI awareness after which every area and position is given in
// real pixels.
#pragma once

#include <cstdint>
#include <string>

namespace ksv::platform {

// A rectangle of the virtual screen in pixels; right and bottom are exclusive.
struct ScreenRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const ScreenRect&) const = default;
};

// The order in which monitors are numbered: by left edge, then top edge.
// Monitors may overlap (a whole-screen monitor beside its halves) and then
// share a corner, so the right and bottom edges break ties: every list of
// the same rectangles sorts alike, whoever reads it.
inline bool MonitorOrderBefore(const ScreenRect& a, const ScreenRect& b) {
    if (a.left != b.left) return a.left < b.left;
    if (a.top != b.top) return a.top < b.top;
    if (a.right != b.right) return a.right < b.right;
    return a.bottom < b.bottom;
}

// The virtual screen: the smallest rectangle that holds every monitor.
struct VirtualScreen {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// One display device: the adapter's description and its device id (the
// device id carries "VEN_xxxx" when the adapter's PCI vendor is known).
// Both hold UTF-16 code units.
struct DisplayDevice {
    std::wstring description;
    std::wstring deviceId;
};

// Names one monitor during and after an enumeration.
using MonitorHandle = uint64_t;

// Called once per monitor in the system's order. Monitors are enumerated
// without a drawing context and without a clip, so deviceContext and clip are
// always null here. Returning false stops the enumeration.
using MonitorCallback = bool (*)(MonitorHandle monitor, void* deviceContext, const ScreenRect* clip,
                                 void* userValue);

class Display {
public:
    virtual ~Display() = default;

    // Per-monitor DPI awareness (the second per-monitor version); false when
    // the system does not offer it or refuses it.
    virtual bool RequestPerMonitorDpiAwareness() = 0;
    // The older, system-wide DPI awareness; its result means nothing to callers.
    virtual void RequestSystemDpiAwareness() = 0;

    // Calls callback for every monitor; the callback runs without any lock of
    // the backend held, so it may ask for MonitorArea.
    virtual void EnumerateMonitors(MonitorCallback callback, void* userValue) = 0;
    // The monitor's full area (not its work area); false when its information
    // cannot be read.
    virtual bool MonitorArea(MonitorHandle monitor, ScreenRect& area) = 0;

    virtual VirtualScreen VirtualScreenArea() = 0;

    // The display device number index (0, 1, 2 ...); false past the last one.
    virtual bool DisplayDeviceAt(uint32_t index, DisplayDevice& device) = 0;
};

// The display in force: the machine's own unless a test installed another.
Display& GetDisplay();
// Installs a display for the whole process; null puts the machine's back.
// The installed display must outlive every use.
void InstallDisplay(Display* display);

}  // namespace ksv::platform
