// Monitor numbering and DPI awareness. A monitor index is the position of a
// monitor in the list of monitor rectangles sorted by left edge, then top
// edge; -1 means the whole virtual screen. The list is read afresh on every
// use, so a monitor that comes or goes changes the numbering from the next
// call on. Carried by the platform's display (platform/display.h).
#pragma once

#include <vector>

#include "platform/display.h"

namespace ksv::agent {

// Puts the process into per-monitor DPI awareness (falling back to the older
// system-wide awareness), once per process; later and concurrent callers
// return once it is done.
void EnsureDpiAwareness();

// The monitors' full areas, sorted by left edge, then top edge. A monitor
// whose information cannot be read is left out.
std::vector<platform::ScreenRect> EnumerateMonitors();

// The enumeration callback: appends the monitor's area to the list passed as
// userValue when it can be read; always true, so that the enumeration never
// stops early.
bool CollectMonitorRect(platform::MonitorHandle monitor, void* deviceContext, const platform::ScreenRect* clip,
                        void* userValue);

// EnsureDpiAwareness, then the number of monitors.
int MonitorCount();

// Forgets that the process was made DPI aware. Tests only.
void ResetDpiAwarenessForTests();

}  // namespace ksv::agent
