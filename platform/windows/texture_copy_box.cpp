#include "platform/windows/texture_copy_box.h"

#include <algorithm>

namespace ksv::platform::windows_backend {

bool ClipTextureCopy(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t targetWidth, uint32_t targetHeight,
                     uint32_t x, uint32_t y, const ScreenRect& box, TextureCopy& copy) {
    int64_t left = box.left;
    int64_t top = box.top;
    int64_t toX = x;
    int64_t toY = y;
    // A box that starts before the source moves its destination along.
    if (left < 0) {
        toX -= left;
        left = 0;
    }
    if (top < 0) {
        toY -= top;
        top = 0;
    }
    const int64_t right = std::min({int64_t{box.right}, int64_t{sourceWidth}, left + (int64_t{targetWidth} - toX)});
    const int64_t bottom =
        std::min({int64_t{box.bottom}, int64_t{sourceHeight}, top + (int64_t{targetHeight} - toY)});
    if (right <= left || bottom <= top) return false;
    copy.x = static_cast<uint32_t>(toX);
    copy.y = static_cast<uint32_t>(toY);
    copy.box = ScreenRect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                          static_cast<int32_t>(bottom)};
    return true;
}

}  // namespace ksv::platform::windows_backend
