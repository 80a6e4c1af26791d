// Alpha blending of premultiplied pointer images, shared by every backend so
// that a pointer looks the same on the real and the simulated machine.
#include <algorithm>

#include "platform/cursor.h"

namespace ksv::platform {
namespace {

// source + destination x (255 - alpha) / 255, rounded; a source byte above its
// alpha (not properly premultiplied) saturates instead of wrapping.
inline uint8_t BlendByte(uint32_t source, uint32_t destination, uint32_t inverseAlpha) {
    const uint32_t value = source + (destination * inverseAlpha + 127) / 255;
    return static_cast<uint8_t>(std::min<uint32_t>(value, 255));
}

}  // namespace

void DrawPointerImage(Surface& target, int32_t x, int32_t y, const PointerImage& image) {
    if (image.width <= 0 || image.height <= 0) return;
    if (image.argb.size() < static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) return;
    const int64_t targetWidth = target.Width();
    const int64_t targetHeight = target.Height();
    // 64-bit bounds so that positions far off the target cannot overflow.
    const int64_t firstRow = std::max<int64_t>(0, -int64_t{y});
    const int64_t lastRow = std::min<int64_t>(image.height, targetHeight - y);
    const int64_t firstColumn = std::max<int64_t>(0, -int64_t{x});
    const int64_t lastColumn = std::min<int64_t>(image.width, targetWidth - x);
    if (firstRow >= lastRow || firstColumn >= lastColumn) return;
    uint8_t* bits = target.Bits();
    for (int64_t row = firstRow; row < lastRow; ++row) {
        const uint32_t* source = image.argb.data() + row * image.width;
        uint8_t* destination = bits + ((y + row) * targetWidth + x) * 4;
        for (int64_t column = firstColumn; column < lastColumn; ++column) {
            const uint32_t pixel = source[column];
            const uint32_t alpha = pixel >> 24;
            if (alpha == 0 && (pixel & 0xFFFFFF) == 0) continue;
            uint8_t* out = destination + column * 4;
            const uint32_t inverse = 255 - alpha;
            out[0] = BlendByte(pixel & 0xFF, out[0], inverse);
            out[1] = BlendByte((pixel >> 8) & 0xFF, out[1], inverse);
            out[2] = BlendByte((pixel >> 16) & 0xFF, out[2], inverse);
            out[3] = BlendByte(alpha, out[3], inverse);
        }
    }
}

}  // namespace ksv::platform
