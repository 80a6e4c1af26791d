// The capture buffer: a top-down 32-bit BGRA image the screen is copied into
// and the pointer drawn onto. Here it is carried by a surface of the
// platform's screen blit (platform/surface.h), which on Linux is shared
// memory that the X server writes into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/surface.h"

namespace ksv::agent {

struct DibSurface {
    // The drawing target with its pixels; null when empty.
    std::unique_ptr<platform::Surface> image;
    uint8_t* bits = nullptr;
    size_t size = 0;

    // Replaces whatever was held by a new width x height image; false (and
    // empty) when the screen cannot be reached or the image not made.
    bool Create(int width, int height);
    void Release();
};

}  // namespace ksv::agent
