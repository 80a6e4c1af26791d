#include "capture/cursor_drawing.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "platform/sim/sim_surface.h"
#include "tests/support/sim_capture_machine.h"

namespace ksv::agent {
namespace {

using platform::CursorHandle;
using platform::PointerImage;
using platform::PointerState;

PointerImage Shape(int32_t hotspotX, int32_t hotspotY) {
    PointerImage image;
    image.width = 4;
    image.height = 4;
    image.hotspotX = hotspotX;
    image.hotspotY = hotspotY;
    image.argb.assign(16, 0xFFFFFFFFu);
    return image;
}

// Whether another thread can take the mutex right now.
bool MutexIsFree(std::mutex& mutex) {
    return std::async(std::launch::async, [&] {
               if (!mutex.try_lock()) return false;
               mutex.unlock();
               return true;
           }).get();
}

class CursorDrawingTest : public ::testing::Test {
protected:
    std::unique_ptr<platform::Surface> NewTarget() {
        auto screen = platform::GetSurfaces().OpenScreen();
        return platform::GetSurfaces().CreateSurface(*screen, 64, 64);
    }

    test_support::SimCaptureMachine machine;
};

TEST_F(CursorDrawingTest, DrawsAtPositionMinusHotspotMinusOrigin) {
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t hotspotX, hotspotY;
        int32_t originX, originY;
        std::optional<std::pair<int32_t, int32_t>> drawnAt;
    };
    const Case cases[] = {
        {"arrow at its hotspot (0, 0)", platform::kPointerShowing, 0, 0, 0, 0, {{100, 50}}},
        {"second monitor to the right", platform::kPointerShowing, 0, 0, 1920, 0, {{-1820, 50}}},
        {"hotspot (8, 8)", platform::kPointerShowing, 8, 8, 0, 0, {{92, 42}}},
        {"monitor at negative origin", platform::kPointerShowing, 3, 2, -1920, -200, {{2017, 248}}},
        {"hidden", platform::kPointerHidden, 0, 0, 0, 0, std::nullopt},
        {"suppressed", platform::kPointerSuppressed, 0, 0, 0, 0, std::nullopt},
        {"showing and suppressed", platform::kPointerShowing | platform::kPointerSuppressed, 0, 0, 0, 0, std::nullopt},
    };
    CursorHandle handle = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++handle;  // a new shape per case, so that the cache plays no part
        machine.cursor().AddShape(handle, Shape(c.hotspotX, c.hotspotY));
        machine.cursor().SetPointer({c.flags, handle, 100, 50});
        auto target = NewTarget();
        const size_t before = machine.cursor().Draws().size();
        DrawCursor(*target, c.originX, c.originY);
        const auto draws = machine.cursor().Draws();
        if (!c.drawnAt) {
            EXPECT_EQ(draws.size(), before);
            continue;
        }
        ASSERT_EQ(draws.size(), before + 1);
        EXPECT_EQ(draws.back().handle, handle);
        EXPECT_EQ(draws.back().x, c.drawnAt->first);
        EXPECT_EQ(draws.back().y, c.drawnAt->second);
    }
}

TEST_F(CursorDrawingTest, NothingIsDrawnWithoutAPointer) {
    auto target = NewTarget();
    machine.cursor().SetPointer({platform::kPointerShowing, 0, 10, 10});
    DrawCursor(*target, 0, 0);
    machine.cursor().SetPointer({platform::kPointerShowing, 5, 10, 10});
    machine.cursor().SetQueryFails(true);
    DrawCursor(*target, 0, 0);
    EXPECT_TRUE(machine.cursor().Draws().empty());
    EXPECT_EQ(machine.cursor().HotspotLookups(5), 0);
}

TEST_F(CursorDrawingTest, HotspotIsLookedUpOncePerShapeAndAFailureStaysZero) {
    auto target = NewTarget();
    machine.cursor().AddShape(1, Shape(8, 8));
    machine.cursor().AddShape(2, Shape(5, 5), /*hotspotFails=*/true);
    for (int i = 0; i < 5; ++i) {
        machine.cursor().SetPointer({platform::kPointerShowing, 1, 100, 50});
        DrawCursor(*target, 0, 0);
        machine.cursor().SetPointer({platform::kPointerShowing, 2, 100, 50});
        DrawCursor(*target, 0, 0);
    }
    EXPECT_EQ(machine.cursor().HotspotLookups(1), 1);
    EXPECT_EQ(machine.cursor().HotspotLookups(2), 1);
    const auto draws = machine.cursor().Draws();
    ASSERT_EQ(draws.size(), 10u);
    EXPECT_EQ(draws[8].x, 92);
    EXPECT_EQ(draws[9].x, 100);  // the failed lookup counts as hotspot (0, 0)
    EXPECT_EQ(draws[9].y, 50);
}

TEST_F(CursorDrawingTest, HotspotMutexIsHeldForTheLookupOnlyAndNotWhileDrawing) {
    auto target = NewTarget();
    machine.cursor().AddShape(1, Shape(1, 1));
    machine.cursor().SetPointer({platform::kPointerShowing, 1, 10, 10});
    std::optional<bool> freeDuringLookup;
    std::optional<bool> freeDuringDraw;
    machine.cursor().OnHotspotLookup([&] { freeDuringLookup = MutexIsFree(CursorHotspotMutex); });
    machine.cursor().OnDraw([&] { freeDuringDraw = MutexIsFree(CursorHotspotMutex); });
    DrawCursor(*target, 0, 0);
    ASSERT_TRUE(freeDuringLookup && freeDuringDraw);
    EXPECT_FALSE(*freeDuringLookup);
    EXPECT_TRUE(*freeDuringDraw);
}

}  // namespace
}  // namespace ksv::agent
