// Surfaces and the screen blit on Windows: DIB sections (dib_section.h) and
// BitBlt from the desktop window's device context with CAPTUREBLT, so that
// layered windows are taken in. GDI leaves the fourth byte of a 32-bit DIB
// at 0, so copied pixels get their alpha set to 255 afterwards.
#include <windows.h>

#include <cstring>

#include "platform/machine_services.h"
#include "platform/status_codes.h"
#include "platform/surface.h"
#include "platform/windows/dib_section.h"

namespace ksv::platform {
namespace {

using windows_backend::DibSection;

constexpr DWORD kCopyWithLayeredWindows = SRCCOPY | CAPTUREBLT;

class DesktopWindowDC final : public ScreenContext {
public:
    DesktopWindowDC(HWND window, HDC dc) : window_(window), dc_(dc) {}
    ~DesktopWindowDC() override { ReleaseDC(window_, dc_); }
    HDC DC() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

void ForceOpaque(uint8_t* bits, int32_t stridePixels, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = bits + static_cast<size_t>(y) * static_cast<size_t>(stridePixels) * 4u;
        for (int32_t x = 0; x < width; ++x) row[x * 4 + 3] = 0xFF;
    }
}

class WindowsSurfaces final : public Surfaces {
public:
    std::unique_ptr<ScreenContext> OpenScreen() override {
        HWND desktop = GetDesktopWindow();
        HDC dc = GetWindowDC(desktop);
        if (!dc) return nullptr;
        return std::make_unique<DesktopWindowDC>(desktop, dc);
    }

    std::unique_ptr<Surface> CreateSurface(ScreenContext& screen, int32_t width, int32_t height) override {
        auto* desktop = dynamic_cast<DesktopWindowDC*>(&screen);
        if (!desktop || width < 1 || height < 1) return nullptr;
        auto surface = std::make_unique<DibSection>(desktop->DC(), width, height);
        if (!surface->Bits()) return nullptr;
        return surface;
    }

    bool CopyScreen(ScreenContext& screen, int32_t left, int32_t top, int32_t width, int32_t height, Surface& target,
                    uint32_t& error) override {
        auto* desktop = dynamic_cast<DesktopWindowDC*>(&screen);
        auto* surface = dynamic_cast<DibSection*>(&target);
        if (!desktop || !surface) {
            error = win32::kInvalidHandle;
            return false;
        }
        const int32_t copyWidth = width < surface->Width() ? width : surface->Width();
        const int32_t copyHeight = height < surface->Height() ? height : surface->Height();
        if (!BitBlt(surface->MemoryDC(), 0, 0, copyWidth, copyHeight, desktop->DC(), left, top,
                    kCopyWithLayeredWindows)) {
            error = GetLastError();
            if (error == win32::kSuccess) error = win32::kAccessDenied;
            return false;
        }
        GdiFlush();
        ForceOpaque(surface->Bits(), surface->Width(), copyWidth, copyHeight);
        return true;
    }

    void FillBlack(Surface& target, int32_t width, int32_t height) override {
        const int32_t columns = width < target.Width() ? width : target.Width();
        const int32_t rows = height < target.Height() ? height : target.Height();
        if (columns <= 0 || rows <= 0) return;
        GdiFlush();
        const size_t stride = static_cast<size_t>(target.Width()) * 4u;
        for (int32_t row = 0; row < rows; ++row) {
            std::memset(target.Bits() + static_cast<size_t>(row) * stride, 0, static_cast<size_t>(columns) * 4u);
        }
    }
};

}  // namespace

template <>
Surfaces& MachineService<Surfaces>() {
    static WindowsSurfaces surfaces;
    return surfaces;
}

}  // namespace ksv::platform
