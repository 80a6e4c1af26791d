// Shrinks a captured BGRA frame to the stream size with a box filter and can
// turn it to gray on the way.
#pragma once

#include <cstdint>
#include <span>

namespace ksv::agent {

// Writes the dstWidth x dstHeight version of the srcWidth x srcHeight frame
// into dst. Both frames are packed top-down BGRA (stride width * 4); dst must
// not overlap src. Every output pixel is the truncated mean of its source block
// with alpha 255; grayscale writes the luma of that mean into B, G and R.
// Equal sizes copy the frame unchanged (alpha included) or gray it.
// False, with dst untouched, for sizes below 1, any enlargement, or a buffer
// too small for its size.
bool ScaleFrame(std::span<const uint8_t> src, int srcWidth, int srcHeight,
                std::span<uint8_t> dst, int dstWidth, int dstHeight, bool grayscale);

}  // namespace ksv::agent
