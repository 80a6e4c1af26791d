// The simulated machine that capture tests run on: displays, screen, pointer,
// desktops and desktop duplication installed together, with the capture
// code's process-wide state (DPI flag, hotspot cache, registry, duplication
// record, this thread's desktop attachment) put back when the machine goes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sim/sim_cursor.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_display.h"
#include "platform/sim/sim_duplication.h"
#include "platform/sim/sim_surface.h"

namespace ksv::test_support {

class SimCaptureMachine {
public:
    SimCaptureMachine();
    ~SimCaptureMachine();
    SimCaptureMachine(const SimCaptureMachine&) = delete;
    SimCaptureMachine& operator=(const SimCaptureMachine&) = delete;

    // Monitors (in system order) and a desktop image over their bounding box
    // whose pixel at (x, y) is ScreenPattern(x, y); the duplication's adapter
    // gets one output per monitor, in the same order, showing the same image.
    void SetMonitors(const std::vector<platform::ScreenRect>& monitors);

    platform::sim::SimDisplay& display() { return *display_; }
    platform::sim::SimSurfaces& surfaces() { return *surfaces_; }
    platform::sim::SimCursor& cursor() { return *cursor_; }
    platform::sim::SimDesktops& desktops() { return *desktops_; }
    platform::sim::SimDuplication& duplication() { return *duplication_; }

private:
    platform::sim::ScopedSimDisplay display_;
    platform::sim::ScopedSimSurfaces surfaces_;
    platform::sim::ScopedSimCursor cursor_;
    platform::sim::ScopedSimDesktops desktops_;
    platform::sim::ScopedSimDuplication duplication_;
};

// A pixel value (0xFFRRGGBB) that differs between neighbouring points and
// carries negative coordinates too.
uint32_t ScreenPattern(int32_t x, int32_t y);

// The B, G, R, A bytes of a 0xAARRGGBB value at pixel (x, y) of a BGRA image.
uint32_t PixelAt(const uint8_t* bgra, int32_t width, int32_t x, int32_t y);

}  // namespace ksv::test_support
