// The part of a texture copy that lies inside both textures. The device's
// region copy is undefined for a box outside its source or a destination
// that does not hold it, so every copy is clipped to both first.
#pragma once

#include <cstdint>

#include "platform/display.h"

namespace ksv::platform::windows_backend {

struct TextureCopy {
    // Where the copied pixels land in the target.
    uint32_t x = 0;
    uint32_t y = 0;
    // The source pixels that are copied; right and bottom exclusive.
    ScreenRect box;
};

// The copy of box (in a source of sourceWidth x sourceHeight) to (x, y) in a
// target of targetWidth x targetHeight, cut to what both hold; false when
// nothing is left.
bool ClipTextureCopy(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t targetWidth, uint32_t targetHeight,
                     uint32_t x, uint32_t y, const ScreenRect& box, TextureCopy& copy);

}  // namespace ksv::platform::windows_backend
