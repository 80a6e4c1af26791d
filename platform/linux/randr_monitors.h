// The size and monitors of an X screen as every Linux backend sees them:
// the root window's size, and the active RandR 1.5 monitors that have an area, or the
// whole root window as one monitor when RandR 1.5 is missing or lists none.
// They come in monitor order (platform/display.h), so that output number N
// of the duplication is the monitor that the agent numbers N.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/display.h"

namespace ksv::platform::x11 {

struct RandrMonitor {
    // The monitor's name atom; kWholeScreenMonitor for the root window.
    uint64_t name = 0;
    ScreenRect area;
    // Its first RandR output, 0 when it has none.
    RROutput firstOutput = 0;
};

// No atom is ever 0xFFFFFFFF + 1, so this cannot name a RandR monitor.
constexpr uint64_t kWholeScreenMonitor = 0x100000000ull;

struct RootSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The caller holds the connection's lock in each of these.

// The root window's size; none when the server does not answer.
std::optional<RootSize> ReadRootSize(::Display* display, ::Window root);

std::vector<RandrMonitor> ReadRandrMonitors(::Display* display, ::Window root, bool hasRandr15);

// Whether the server speaks RandR 1.5; its first event number in eventBase
// when asked for.
bool HasRandr15(::Display* display, int* eventBase = nullptr);

}  // namespace ksv::platform::x11
