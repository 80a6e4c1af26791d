// The capturer seam: one abstract capturer of a monitor or of all displays,
// and the frame record that every capture fills.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ksv::agent {

// One captured image: top-down rows of 32-bit pixels (bytes B, G, R, A),
// stride exactly width x 4. The pixels belong to the capturer and stay valid
// until its next capture or its destruction.
struct CapturedFrame {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* pixels = nullptr;
    size_t size = 0;
    // The same image as the one this capturer (for a shared capturer: this
    // holder) handed out last.
    bool unchanged = false;
};

class ScreenCapturer {
public:
    virtual ~ScreenCapturer() = default;
    // The captured area in virtual-screen pixels; width and height are even
    // and at least 2.
    virtual int Left() = 0;
    virtual int Top() = 0;
    virtual int Width() = 0;
    virtual int Height() = 0;
    // The captured monitor's index, -1 for all displays.
    virtual int MonitorIndex() = 0;
    virtual bool IsDesktopDuplication() = 0;
    // Draw the pointer into frames from the next capture on, or stop.
    virtual void SetShowCursor(bool show) = 0;
    // Takes one frame. Called from one thread at a time per object. On true
    // the frame is completely written; on false it is not touched.
    virtual bool Capture(CapturedFrame& frame) = 0;
};

}  // namespace ksv::agent
