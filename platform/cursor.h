// The mouse pointer: whether it shows, its shape (a handle), its position and
// hotspot, and drawing it into a surface with its alpha.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/surface.h"

namespace ksv::platform {

// Names one pointer shape for the life of the process; 0 is no pointer.
using CursorHandle = uint64_t;

// Pointer flags: exactly kPointerShowing means the pointer is drawn on
// screen; kPointerSuppressed means the system hides it (touch or pen input).
constexpr uint32_t kPointerHidden = 0;
constexpr uint32_t kPointerShowing = 1;
constexpr uint32_t kPointerSuppressed = 2;

struct PointerState {
    uint32_t flags = kPointerHidden;
    CursorHandle handle = 0;
    // The pointer's position on the virtual screen (its hotspot's pixel).
    int32_t x = 0;
    int32_t y = 0;
};

// A pointer shape as premultiplied ARGB (0xAARRGGBB, colour already
// multiplied by alpha), top-down, width x height.
struct PointerImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t hotspotX = 0;
    int32_t hotspotY = 0;
    std::vector<uint32_t> argb;
};

class Cursor {
public:
    virtual ~Cursor() = default;

    // False when the pointer cannot be asked for.
    virtual bool CurrentPointer(PointerState& state) = 0;
    // The shape's hotspot; false when it cannot be read. Costly: callers cache.
    virtual bool Hotspot(CursorHandle handle, int32_t& x, int32_t& y) = 0;
    // Draws the shape at its own size with its top-left at (x, y) of target,
    // clipped to the target; a shape that is not known draws nothing.
    virtual void Draw(Surface& target, int32_t x, int32_t y, CursorHandle handle) = 0;
};

Cursor& GetCursor();
// Installs a pointer for the whole process; null puts the machine's back.
void InstallCursor(Cursor* cursor);

// Blends a premultiplied image onto target with its top-left at (x, y):
// each colour byte becomes source + destination x (255 - alpha) / 255, and
// so does alpha. Parts outside the target are left out.
void DrawPointerImage(Surface& target, int32_t x, int32_t y, const PointerImage& image);

}  // namespace ksv::platform
