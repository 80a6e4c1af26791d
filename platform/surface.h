// Surfaces and the screen blit: a top-down 32-bit BGRA image that the screen
// is copied into and the pointer drawn onto, the copy of a screen rectangle
// into it, and filling it black. The full-frame capturer and the export
// buffer of the duplication capturer are built on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ksv::platform {

// A drawing target holding width x height pixels, top-down, bytes B, G, R, A,
// stride exactly width x 4. The pixel memory lives as long as the surface.
class Surface {
public:
    virtual ~Surface() = default;
    virtual uint8_t* Bits() = 0;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
};

// Access to the screen's pixels for the length of one operation (the desktop
// window's drawing context). Closed by destruction.
class ScreenContext {
public:
    virtual ~ScreenContext() = default;
};

class Surfaces {
public:
    virtual ~Surfaces() = default;

    // Null when the screen cannot be reached now.
    virtual std::unique_ptr<ScreenContext> OpenScreen() = 0;
    // A surface compatible with the screen, width x height (both at least 1);
    // null when it cannot be made.
    virtual std::unique_ptr<Surface> CreateSurface(ScreenContext& screen, int32_t width, int32_t height) = 0;
    // Copies the screen rectangle at (left, top) of width x height, layered
    // windows included, into target at (0, 0). Every copied pixel has alpha
    // 255; parts of the rectangle outside the screen come out opaque black.
    // On failure returns false with a Win32-style error number and leaves the
    // target as it was.
    virtual bool CopyScreen(ScreenContext& screen, int32_t left, int32_t top, int32_t width, int32_t height,
                            Surface& target, uint32_t& error) = 0;
    // Sets every byte of the top-left width x height pixels to 0.
    virtual void FillBlack(Surface& target, int32_t width, int32_t height) = 0;
};

Surfaces& GetSurfaces();
// Installs surfaces for the whole process; null puts the machine's back.
void InstallSurfaces(Surfaces* surfaces);

}  // namespace ksv::platform
