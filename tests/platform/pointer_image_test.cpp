#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/cursor.h"
#include "platform/sim/sim_surface.h"

namespace ksv::platform {
namespace {

uint32_t Pixel(Surface& surface, int x, int y) {
    uint32_t value;
    std::memcpy(&value, surface.Bits() + (static_cast<size_t>(y) * surface.Width() + x) * 4, 4);
    return value;
}

void Fill(Surface& surface, uint32_t value) {
    for (int i = 0; i < surface.Width() * surface.Height(); ++i) std::memcpy(surface.Bits() + i * 4, &value, 4);
}

TEST(PointerImageTest, BlendsPremultipliedPixels) {
    std::atomic<int> live{0};
    sim::SimSurface target(4, 1, live);
    Fill(target, 0xFF204060u);
    PointerImage image;
    image.width = 4;
    image.height = 1;
    // Opaque, transparent, half-transparent white (premultiplied), and a
    // colour byte above its alpha, which must saturate rather than wrap.
    image.argb = {0xFF0000FFu, 0x00000000u, 0x80808080u, 0x10FF0000u};
    DrawPointerImage(target, 0, 0, image);
    EXPECT_EQ(Pixel(target, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel(target, 1, 0), 0xFF204060u);
    // 0x80 + 0x20 * 127 / 255 = 0x90, 0x80 + 0x40 * 127 / 255 = 0xA0, ...
    EXPECT_EQ(Pixel(target, 2, 0), 0xFF90A0B0u);
    EXPECT_EQ(Pixel(target, 3, 0) & 0x00FF0000u, 0x00FF0000u);
}

TEST(PointerImageTest, ClipsToTheTargetOnEverySide) {
    struct Case {
        int x, y;
        int drawnPixels;
    };
    const Case cases[] = {{0, 0, 9}, {-1, -1, 4}, {7, 7, 1}, {-3, 0, 0}, {8, 2, 0}, {-2000000000, 5, 0}, {5, 2000000000, 0}};
    std::atomic<int> live{0};
    PointerImage image;
    image.width = 3;
    image.height = 3;
    image.argb.assign(9, 0xFFFFFFFFu);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.x << "," << c.y);
        sim::SimSurface target(8, 8, live);
        DrawPointerImage(target, c.x, c.y, image);
        int drawn = 0;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) drawn += Pixel(target, x, y) == 0xFFFFFFFFu;
        }
        EXPECT_EQ(drawn, c.drawnPixels);
    }
}

}  // namespace
}  // namespace ksv::platform
