#include "tests/support/sim_capture_machine.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "capture/cursor_drawing.h"
#include "capture/desktop_attachment.h"
#include "capture/dxgi_screen_capturer.h"
#include "capture/monitors.h"
#include "capture/shared_screen_capturer.h"

namespace ksv::test_support {

SimCaptureMachine::SimCaptureMachine() {
    agent::ResetDpiAwarenessForTests();
    agent::ResetCursorHotspotCacheForTests();
    agent::ResetCapturerRegistryForTests();
    agent::ResetDesktopDuplicationMonitorsForTests();
}

SimCaptureMachine::~SimCaptureMachine() {
    // The attachment lives in this thread's storage and names handles of the
    // simulated desktops, so it is given back while they still exist.
    agent::DetachFromInputDesktop();
    agent::ResetCapturerRegistryForTests();
    agent::ResetDesktopDuplicationMonitorsForTests();
    agent::ResetCursorHotspotCacheForTests();
    agent::ResetDpiAwarenessForTests();
}

void SimCaptureMachine::SetMonitors(const std::vector<platform::ScreenRect>& monitors) {
    std::vector<platform::sim::SimMonitor> entries;
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (const platform::ScreenRect& area : monitors) {
        entries.push_back({area, false});
        left = std::min(left, area.left);
        top = std::min(top, area.top);
        right = std::max(right, area.right);
        bottom = std::max(bottom, area.bottom);
    }
    display_->SetMonitors(std::move(entries));
    if (!monitors.empty()) surfaces_->SetScreen(left, top, right - left, bottom - top, ScreenPattern);
    std::vector<platform::sim::SimOutput> outputs;
    for (const platform::ScreenRect& area : monitors) outputs.push_back({area});
    duplication_->SetOutputs(std::move(outputs), ScreenPattern);
}

uint32_t ScreenPattern(int32_t x, int32_t y) {
    const uint32_t ux = static_cast<uint32_t>(x);
    const uint32_t uy = static_cast<uint32_t>(y);
    return 0xFF000000u | ((ux * 7u + uy * 13u) & 0xFFu) << 16 | ((ux ^ uy) & 0xFFu) << 8 | ((ux * 3u + uy) & 0xFFu);
}

uint32_t PixelAt(const uint8_t* bgra, int32_t width, int32_t x, int32_t y) {
    uint32_t value = 0;
    std::memcpy(&value, bgra + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4, 4);
    return value;
}

}  // namespace ksv::test_support
