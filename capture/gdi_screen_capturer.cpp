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
    const std::vector<platform::ScreenRect> monitors = EnumerateMonitors();
    if (monitor >= 0 && static_cast<size_t>(monitor) < monitors.size()) {
        const platform::ScreenRect& area = monitors[static_cast<size_t>(monitor)];
        monitorIndex = monitor;
        left = area.left;
        top = area.top;
        width = EvenSize(area.right - area.left);
        height = EvenSize(area.bottom - area.top);
    } else {
        const platform::VirtualScreen screen = platform::GetDisplay().VirtualScreenArea();
        monitorIndex = -1;
        left = screen.left;
        top = screen.top;
        width = EvenSize(screen.width);
        height = EvenSize(screen.height);
    }
    // A degenerate report still yields a usable frame.
    if (width < 64) width = 1024;
    if (height < 64) height = 768;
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
