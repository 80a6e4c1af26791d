#include "capture/gdi_screen_capturer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sim_capture_machine.h"

namespace ksv::agent {
namespace {

using platform::ScreenRect;
using test_support::PixelAt;
using test_support::ScreenPattern;

const ScreenRect kPrimary{0, 0, 1920, 1080};
const ScreenRect kLeftOfPrimary{-1920, 0, 0, 1080};

std::unique_ptr<ScreenCapturer> Create(int monitor) {
    std::string error;
    auto capturer = CreateGdiCapturer(monitor, error);
    EXPECT_TRUE(capturer) << error;
    return capturer;
}

class GdiScreenCapturerTest : public ::testing::Test {
protected:
    test_support::SimCaptureMachine machine;
};

TEST(GdiScreenCapturerAreaTest, FollowsTheMonitorIndexAndIsEvenAndUsable) {
    struct Case {
        const char* name;
        std::vector<ScreenRect> monitors;
        std::optional<platform::VirtualScreen> virtualScreen;  // else the monitors' bounding box
        int monitor;
        int left, top, width, height, index;
    };
    const std::vector<Case> cases = {
        {"all displays of one monitor", {kPrimary}, {}, -1, 0, 0, 1920, 1080, -1},
        {"a monitor that does not exist means all displays", {kPrimary, kLeftOfPrimary}, {}, 5, -1920, 0, 3840, 1080, -1},
        {"negative indices other than -1 too", {kPrimary, kLeftOfPrimary}, {}, -7, -1920, 0, 3840, 1080, -1},
        {"index 0 is the leftmost", {kPrimary, kLeftOfPrimary}, {}, 0, -1920, 0, 1920, 1080, 0},
        {"index 1", {kPrimary, kLeftOfPrimary}, {}, 1, 0, 0, 1920, 1080, 1},
        {"odd width and height", {{0, 0, 1365, 767}}, {}, 0, 0, 0, 1364, 766, 0},
        {"no monitors fall back to the virtual screen", {}, platform::VirtualScreen{0, 0, 1280, 720}, 0, 0, 0, 1280, 720, -1},
        {"virtual screen of 0 x 0", {}, platform::VirtualScreen{0, 0, 0, 0}, -1, 0, 0, 1024, 768, -1},
        {"a tiny monitor", {{10, 20, 73, 83}}, {}, 0, 10, 20, 1024, 768, 0},
        {"a short monitor", {{10, 20, 76, 83}}, {}, 0, 10, 20, 66, 768, 0},
        {"a narrow monitor", {{0, 0, 63, 600}}, {}, 0, 0, 0, 1024, 600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::SimCaptureMachine local;
        local.SetMonitors(c.monitors);
        if (c.virtualScreen) local.display().SetVirtualScreen(*c.virtualScreen);
        auto capturer = Create(c.monitor);
        ASSERT_TRUE(capturer);
        EXPECT_EQ(capturer->Left(), c.left);
        EXPECT_EQ(capturer->Top(), c.top);
        EXPECT_EQ(capturer->Width(), c.width);
        EXPECT_EQ(capturer->Height(), c.height);
        EXPECT_EQ(capturer->MonitorIndex(), c.index);
        EXPECT_FALSE(capturer->IsDesktopDuplication());
        EXPECT_GE(local.display().PerMonitorDpiCalls(), 1);
    }
}

TEST_F(GdiScreenCapturerTest, CapturesTheMonitorsPixelsAndReportsAStillScreen) {
    machine.SetMonitors({kPrimary, kLeftOfPrimary});
    auto capturer = Create(0);
    ASSERT_TRUE(capturer);
    CapturedFrame frame;
    ASSERT_TRUE(capturer->Capture(frame));
    ASSERT_EQ(frame.width, 1920);
    ASSERT_EQ(frame.height, 1080);
    ASSERT_EQ(frame.size, 1920u * 1080u * 4u);
    EXPECT_FALSE(frame.unchanged);
    for (auto [x, y] : {std::pair{0, 0}, {1919, 0}, {0, 1079}, {1919, 1079}, {733, 411}}) {
        EXPECT_EQ(PixelAt(frame.pixels, frame.width, x, y), ScreenPattern(x - 1920, y)) << x << "," << y;
    }

    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_TRUE(frame.unchanged);

    machine.surfaces().SetScreenPixel(-5, 7, 0xFF123456u);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 1915, 7), 0xFF123456u);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_TRUE(frame.unchanged);
}

TEST_F(GdiScreenCapturerTest, ARunOfFailedCopiesWarnsOnceAndGivesBlackChangedFrames) {
    machine.SetMonitors({kPrimary});
    auto capturer = Create(-1);
    ASSERT_TRUE(capturer);
    CapturedFrame frame;
    ASSERT_TRUE(capturer->Capture(frame));

    machine.surfaces().SetCopyFailure(5u);
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        frame = {};
        ASSERT_TRUE(capturer->Capture(frame));
        EXPECT_FALSE(frame.unchanged);
        ASSERT_EQ(frame.size, 1920u * 1080u * 4u);
        EXPECT_EQ(PixelAt(frame.pixels, frame.width, 0, 0), 0u);
        EXPECT_EQ(PixelAt(frame.pixels, frame.width, 1919, 1079), 0u);
    }
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string warning = "WRN [capture] GDI BitBlt failed (Win32 error 5); black frames until it recovers\n";
    ASSERT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
    EXPECT_EQ(machine.surfaces().Fills(), 3);

    // The screen did not change, but the first good frame after the failures
    // is still new to the viewer.
    machine.surfaces().SetCopyFailure(std::nullopt);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 100, 100), ScreenPattern(100, 100));
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_TRUE(frame.unchanged);
}

TEST_F(GdiScreenCapturerTest, WithoutTheScreenACaptureFailsAndLeavesTheFrameAlone) {
    machine.SetMonitors({kPrimary});
    auto capturer = Create(0);
    ASSERT_TRUE(capturer);
    machine.surfaces().SetScreenAvailable(false);
    CapturedFrame frame;
    frame.width = 77;
    frame.unchanged = true;
    EXPECT_FALSE(capturer->Capture(frame));
    EXPECT_EQ(frame.width, 77);
    EXPECT_EQ(frame.pixels, nullptr);
    EXPECT_TRUE(frame.unchanged);
}

TEST_F(GdiScreenCapturerTest, AfterTheLayoutChangedACaptureFailsAndANewCapturerTakesTheNewArea) {
    struct Case {
        int monitor;
        std::vector<ScreenRect> before;
        std::vector<ScreenRect> after;
        int newWidth;
    };
    const Case cases[] = {
        {-1, {kPrimary}, {{0, 0, 2560, 1440}}, 2560},
        {1, {kPrimary, kLeftOfPrimary}, {{0, 0, 1280, 720}, kLeftOfPrimary}, 1280},
        // A new monitor to the left renumbers them: index 0 is another one now.
        {0, {kPrimary}, {kPrimary, kLeftOfPrimary}, 1920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.monitor);
        machine.SetMonitors(c.before);
        auto capturer = Create(c.monitor);
        ASSERT_TRUE(capturer);
        CapturedFrame frame;
        ASSERT_TRUE(capturer->Capture(frame));
        machine.SetMonitors(c.after);
        CapturedFrame untouched;
        EXPECT_FALSE(capturer->Capture(untouched));
        EXPECT_EQ(untouched.pixels, nullptr);
        auto rebuilt = Create(c.monitor);
        ASSERT_TRUE(rebuilt);
        ASSERT_TRUE(rebuilt->Capture(frame));
        EXPECT_EQ(frame.width, c.newWidth);
    }
}

TEST_F(GdiScreenCapturerTest, NoCaptureBufferMeansNoCapturer) {
    machine.SetMonitors({kPrimary});
    for (bool screenMissing : {true, false}) {
        machine.surfaces().SetScreenAvailable(!screenMissing);
        machine.surfaces().SetSurfaceCreationFails(!screenMissing);
        std::string error;
        EXPECT_EQ(CreateGdiCapturer(0, error), nullptr);
        EXPECT_EQ(error, "could not create the capture buffer");
        EXPECT_EQ(machine.surfaces().LiveSurfaces(), 0);
    }
}

TEST_F(GdiScreenCapturerTest, DrawsThePointerRelativeToTheCapturedArea) {
    machine.SetMonitors({kPrimary, kLeftOfPrimary});
    platform::PointerImage shape;
    shape.width = 2;
    shape.height = 2;
    shape.hotspotX = 1;
    shape.hotspotY = 1;
    shape.argb.assign(4, 0xFFFF00FFu);
    machine.cursor().AddShape(7, shape);
    // On the left monitor, 20 pixels from its left edge.
    machine.cursor().SetPointer({platform::kPointerShowing, 7, -1900, 30});
    auto capturer = Create(0);
    ASSERT_TRUE(capturer);

    CapturedFrame frame;
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_TRUE(machine.cursor().Draws().empty());
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 19, 29), ScreenPattern(-1901, 29));

    capturer->SetShowCursor(true);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    for (auto [x, y] : {std::pair{19, 29}, {20, 29}, {19, 30}, {20, 30}}) {
        EXPECT_EQ(PixelAt(frame.pixels, frame.width, x, y), 0xFFFF00FFu) << x << "," << y;
    }
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 18, 29), ScreenPattern(-1902, 29));
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 21, 31), ScreenPattern(-1899, 31));

    capturer->SetShowCursor(false);
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_FALSE(frame.unchanged);
    EXPECT_EQ(PixelAt(frame.pixels, frame.width, 19, 29), ScreenPattern(-1901, 29));
}

TEST_F(GdiScreenCapturerTest, EveryCaptureFollowsTheInputDesktop) {
    machine.SetMonitors({kPrimary});
    auto capturer = Create(0);
    ASSERT_TRUE(capturer);
    CapturedFrame frame;
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_EQ(machine.desktops().CurrentDesktopOfThisThread(), "Default");
    machine.desktops().SwitchInputDesktop("Winlogon");
    ASSERT_TRUE(capturer->Capture(frame));
    EXPECT_EQ(machine.desktops().CurrentDesktopOfThisThread(), "Winlogon");
    // An attachment that fails does not stop the capture.
    machine.desktops().SetOpenFails(true);
    EXPECT_TRUE(capturer->Capture(frame));
    EXPECT_EQ(machine.desktops().Opens(), 2);
    EXPECT_EQ(machine.desktops().OpenHandles().size(), 1u);
}

}  // namespace
}  // namespace ksv::agent
