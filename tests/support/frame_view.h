#pragma once
// A captured frame that points at test pixels (top-down BGRA, width * 4
// bytes a row); the vector must outlive the frame.
#include <cstdint>
#include <vector>

#include "capture/screen_capturer.h"

namespace ksv::agent::testing {

inline CapturedFrame FrameOver(const std::vector<uint8_t>& bgra, int width, int height) {
    CapturedFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels = bgra.data();
    frame.size = bgra.size();
    return frame;
}

}  // namespace ksv::agent::testing
