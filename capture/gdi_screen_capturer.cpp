// The full-frame capturer over the platform's screen blit (platform/surface.h):
// MIT-SHM reads of the root window on Linux.
#include "capture/gdi_screen_capturer.h"

#include <cstring>
#include <vector>

#include "capture/cursor_drawing.h"
#include "capture/desktop_attachment.h"
#include "capture/dib_surface.h"
#include "capture/monitors.h"
#include "common/logger.h"

namespace ksv::agent {
namespace {

// Sizes are even (the tile coder and the scaler work on pixel pairs) and at
// least 2.
int EvenSize(int extent) {
    const int even = extent & ~1;
    return even < 2 ? 2 : even;
}

// The area a capturer of a monitor index takes, by the layout of now.
struct CaptureArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int monitorIndex = -1;
    bool operator==(const CaptureArea&) const = default;
};

CaptureArea AreaFor(int monitor) {
    CaptureArea area;
    const std::vector<platform::ScreenRect> monitors = EnumerateMonitors();
    if (monitor >= 0 && static_cast<size_t>(monitor) < monitors.size()) {
        const platform::ScreenRect& rect = monitors[static_cast<size_t>(monitor)];
        area = {rect.left, rect.top, EvenSize(rect.right - rect.left), EvenSize(rect.bottom - rect.top), monitor};
    } else {
        const platform::VirtualScreen screen = platform::GetDisplay().VirtualScreenArea();
        area = {screen.left, screen.top, EvenSize(screen.width), EvenSize(screen.height), -1};
    }
    // A degenerate report still yields a usable frame.
    if (area.width < 64) area.width = 1024;
    if (area.height < 64) area.height = 768;
    return area;
}

// Copies the whole area with one screen blit per capture into its DibSurface
// (here a surface of platform/surface.h: MIT-SHM reads of the root window on
// Linux) and compares the image with its previous copy in one pass.
class GdiScreenCapturer final : public ScreenCapturer {
public:
    ~GdiScreenCapturer() override {
        previous.clear();
        previous.shrink_to_fit();
        surface.Release();
    }

    bool Init(int monitor, std::string& error);

    int Left() override { return left; }
    int Top() override { return top; }
    int Width() override { return width; }
    int Height() override { return height; }
    int MonitorIndex() override { return monitorIndex; }
    bool IsDesktopDuplication() override { return false; }
    void SetShowCursor(bool show) override { showCursor = show; }
    bool Capture(CapturedFrame& frame) override;

private:
    // The monitor index asked for; its area is checked before each copy.
    int requestedMonitor = -1;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int monitorIndex = -1;
    bool showCursor = false;
    bool bitBltFailureLogged = false;
    DibSurface surface;
    // The last image that differed from its predecessor; empty at start and
    // after a failed copy, so that the next good image counts as changed.
    std::vector<uint8_t> previous;
};

bool GdiScreenCapturer::Init(int monitor, std::string& error) {
    EnsureDpiAwareness();
    requestedMonitor = monitor;
    const CaptureArea area = AreaFor(monitor);
    left = area.left;
    top = area.top;
    width = area.width;
    height = area.height;
    monitorIndex = area.monitorIndex;
    if (!surface.Create(width, height)) {
        error = "could not create the capture buffer";
        return false;
    }
    return true;
}

bool GdiScreenCapturer::Capture(CapturedFrame& frame) {
    // Follows a switch to the secure desktop; when that fails the copy is
    // tried on whatever desktop the thread has.
    AttachToInputDesktop();
    platform::Surfaces& surfaces = platform::GetSurfaces();
    std::unique_ptr<platform::ScreenContext> screen = surfaces.OpenScreen();
    if (!screen) return false;
    // The area is fixed for the capturer's life: after a change of the
    // screen's size or monitors the capture fails, so that the owner's
    // recovery builds a capturer for the new area rather than streaming
    // part of the screen or black around it.
    if (AreaFor(requestedMonitor) != CaptureArea{left, top, width, height, monitorIndex}) return false;

    uint32_t error = 0;
    if (surfaces.CopyScreen(*screen, left, top, width, height, *surface.image, error)) {
        if (showCursor) DrawCursor(*surface.image, left, top);
        screen.reset();
        frame.width = width;
        frame.height = height;
        frame.pixels = surface.bits;
        frame.size = surface.size;
        if (previous.size() == surface.size && std::memcmp(previous.data(), surface.bits, surface.size) == 0) {
            frame.unchanged = true;
        } else {
            previous.assign(surface.bits, surface.bits + surface.size);
            frame.unchanged = false;
        }
        return true;
    }

    screen.reset();
    previous.clear();
    if (!bitBltFailureLogged) {
        bitBltFailureLogged = true;
        Logger::Instance().Warn("[capture] GDI BitBlt failed (Win32 error %lu); black frames until it recovers",
                                static_cast<unsigned long>(error));
    }
    surfaces.FillBlack(*surface.image, width, height);
    frame.width = width;
    frame.height = height;
    frame.pixels = surface.bits;
    frame.size = surface.size;
    frame.unchanged = false;
    return true;
}

}  // namespace

std::unique_ptr<ScreenCapturer> CreateGdiCapturer(int monitor, std::string& error) {
    auto capturer = std::make_unique<GdiScreenCapturer>();
    if (!capturer->Init(monitor, error)) return nullptr;
    return capturer;
}

}  // namespace ksv::agent
