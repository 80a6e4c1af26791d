// Pixels that the X server writes straight into this process's memory: an
// MIT-SHM image of B, G, R, x pixels, read from a window with one request.
// Depth-24 visuals leave the fourth byte undefined, so whatever is read is
// made opaque before anyone sees it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>

namespace ksv::platform::x11 {

// Whether the server's default visual has 32-bit pixels laid out as B, G, R,
// x in memory (depth 24 or 32, little-endian images): the only format that
// is read without conversion.
bool HasBgrxPixels(::Display* display, Visual* visual, int depth);

// Sets the alpha byte of every BGRA pixel to 255.
void ForceOpaque(uint8_t* bits, size_t pixels);

// A shared-memory image attached to one connection; empty until Create.
// The caller holds the connection's lock around every call.
struct ShmImage {
    enum class Made {
        kMade,
        kFailed,
        // The server refused to attach the segment (it runs on another
        // machine): shared memory will not work on this connection.
        kRefused,
    };

    // An image of width x height pixels of the visual, cleared to 0. Any
    // image held before must have been destroyed.
    Made Create(::Display* display, Visual* visual, int depth, uint32_t width, uint32_t height);
    // Detaches and frees the image; it is empty afterwards.
    void Destroy(::Display* display);
    // Reads the image's size of pixels from window at (x, y), made opaque;
    // false when the server refuses (an area that is not on the window).
    bool Read(::Display* display, ::Window window, int x, int y);

    uint8_t* Bits() const { return reinterpret_cast<uint8_t*>(image->data); }

    XImage* image = nullptr;
    XShmSegmentInfo info{};
    bool attached = false;
};

}  // namespace ksv::platform::x11
