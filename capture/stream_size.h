// The size at which captured frames are streamed: the viewer's viewport and
// quality preset shrink the captured size in steps of 1/16, never below a
// usable width and never by enlarging.
#pragma once

#include <cstdint>

#include "common/quality_preset.h"

namespace ksv::agent {

struct StreamSize {
    int32_t width = 0;
    int32_t height = 0;
};

// Rounds to the nearest integer value, ties to the even neighbour.
double RoundHalfEven(double value);

// maxWidth/maxHeight are the viewer's viewport; 0 or less in either means no
// limit. A source size below 1 comes back unchanged; so does the source size
// whenever either axis would not shrink.
StreamSize ComputeStreamSize(int srcWidth, int srcHeight, int maxWidth, int maxHeight,
                             QualityPreset preset);

}  // namespace ksv::agent
