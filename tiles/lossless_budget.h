// The arithmetic of the lossless budgets, in bits per pixel of a tile. Every
// product is formed in 64 bits: a full-width strip of a large frame has more
// pixels times bits than an int32 holds.
#pragma once

#include <cstddef>
#include <cmath>
#include <cstdint>

namespace ksv::agent {

// A payload of `bytes` for a width x height tile costs at most bitsPerPixel
// bits per pixel: bytes * 8 <= width * height * bitsPerPixel.
inline bool FitsBitsPerPixel(size_t bytes, int width, int height, int64_t bitsPerPixel) {
    const int64_t pixels = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    const int64_t allowed = pixels * bitsPerPixel;
    return static_cast<uint64_t>(bytes) <= UINT64_MAX / 8 && allowed >= 0 &&
           static_cast<uint64_t>(bytes) * 8u <= static_cast<uint64_t>(allowed);
}

// Rows that the probe's quick estimate compresses for a tile of this height:
// rows 0, step, 2 * step, ... below height. 0 means no estimate: a step of 1
// or less, or a tile lower than two steps.
inline int ProbeSampledRows(int height, int rowStep) {
    if (rowStep <= 1 || height < 2 * static_cast<int64_t>(rowStep)) return 0;
    return static_cast<int>((static_cast<int64_t>(height) + rowStep - 1) / rowStep);
}

// The estimate's bits per pixel, rounded up: ceil(compressed * 8 / (rows *
// width)).
inline int ProbeEstimateBitsPerPixel(size_t compressedBytes, int sampledRows, int width) {
    const double pixels = static_cast<double>(sampledRows) * static_cast<double>(width);
    const double estimate = static_cast<double>(compressedBytes) * 8.0 / pixels;
    // Compressed data never exceeds a few times the raw 32 bits per pixel;
    // the cap only keeps the conversion defined.
    constexpr double kCap = 1 << 30;
    return static_cast<int>(estimate > kCap ? kCap : std::ceil(estimate));
}

}  // namespace ksv::agent
