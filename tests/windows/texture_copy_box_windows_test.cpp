#include "platform/windows/texture_copy_box.h"

#include <gtest/gtest.h>

namespace ksv::platform::windows_backend {
namespace {

TEST(TextureCopyBox, CopiesAreCutToWhatBothTexturesHold) {
    struct Case {
        const char* what;
        uint32_t x, y;
        ScreenRect box;
        bool left;
        TextureCopy expected;
    };
    // A 100 x 50 source into an 80 x 40 target.
    const Case cases[] = {
        {"inside both", 10, 5, {10, 5, 30, 25}, true, {10, 5, {10, 5, 30, 25}}},
        {"past the source's right and bottom", 0, 0, {90, 40, 120, 70}, true, {0, 0, {90, 40, 100, 50}}},
        {"past the target's right and bottom", 70, 30, {70, 30, 100, 50}, true, {70, 30, {70, 30, 80, 40}}},
        {"starting before the source", 0, 0, {-5, -3, 10, 10}, true, {5, 3, {0, 0, 10, 10}}},
        {"a whole copy of the larger source", 0, 0, {0, 0, 100, 50}, true, {0, 0, {0, 0, 80, 40}}},
        {"empty box", 10, 10, {20, 20, 20, 30}, false, {}},
        {"wholly outside the source", 0, 0, {100, 0, 110, 10}, false, {}},
        {"landing outside the target", 80, 0, {0, 0, 10, 10}, false, {}},
    };
    for (const Case& c : cases) {
        TextureCopy copy;
        ASSERT_EQ(ClipTextureCopy(100, 50, 80, 40, c.x, c.y, c.box, copy), c.left) << c.what;
        if (!c.left) continue;
        EXPECT_EQ(copy.x, c.expected.x) << c.what;
        EXPECT_EQ(copy.y, c.expected.y) << c.what;
        EXPECT_EQ(copy.box, c.expected.box) << c.what;
    }
}

}  // namespace
}  // namespace ksv::platform::windows_backend
