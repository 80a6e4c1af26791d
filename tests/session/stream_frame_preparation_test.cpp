// The streamed frame follows the viewer's viewport and gray setting even on
// a still screen: the scaling scratch is never reused for a frame it was not
// computed from.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/frame_scaling.h"
#include "tests/support/capture_loop_harness.h"

namespace ksv::agent::testing {
namespace {

// Wide enough that a 640-pixel viewport halves it.
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 256;

uint32_t Before(int32_t x, int32_t y) { return (x / 32 + y / 32) % 2 ? 0xFF2040A0u : 0xFFE0C020u; }
uint32_t After(int32_t x, int32_t y) { return (x / 32 + y / 32) % 3 ? 0xFF10A050u : 0xFFFFFFFFu; }

ControlMessage Report(int32_t viewportWidth, int32_t viewportHeight, bool gray) {
    ControlMessage report;
    report.t = static_cast<int32_t>(ControlMessageType::QualityReport);
    report.kbps = 8000;
    report.vw = viewportWidth;
    report.vh = viewportHeight;
    report.gray = gray;
    return report;
}

std::vector<uint8_t> Scaled(const ScreenPicture& picture, bool gray) {
    std::vector<uint8_t> out(static_cast<size_t>(kWidth / 2) * (kHeight / 2) * 4);
    EXPECT_TRUE(ScaleFrame(RenderPicture(picture, kWidth, kHeight), kWidth, kHeight, out, kWidth / 2, kHeight / 2, gray));
    return out;
}

TEST(StreamFramePreparationTest, GrayTurnedOnOverAStillScaledScreenReachesTheViewer) {
    CaptureLoopHarness stage(kWidth, kHeight, Before);
    stage.ControlAt(100, Report(640, 128, false));
    stage.ControlAt(1500, Report(640, 128, true));
    stage.Start();
    ASSERT_TRUE(stage.RunUntil(1400));
    ASSERT_EQ(stage.Canvas().Width(), kWidth / 2);
    EXPECT_TRUE(stage.Canvas().Pixels() == Scaled(Before, false)) << stage.Canvas().Error();

    ASSERT_TRUE(stage.RunUntil(3000));
    EXPECT_TRUE(stage.Canvas().Pixels() == Scaled(Before, true)) << stage.Canvas().Error();
}

TEST(StreamFramePreparationTest, AChangeSeenWhileUnscaledIsScaledAfreshWhenTheViewportShrinksAgain) {
    CaptureLoopHarness stage(kWidth, kHeight, Before);
    stage.ControlAt(100, Report(640, 128, false));
    // Full size for a while, during which the screen changes; then half
    // size again over the still screen.
    stage.ControlAt(1000, Report(0, 0, false));
    stage.ShowAt(1500, After);
    stage.ControlAt(2500, Report(640, 128, false));
    stage.Start();
    ASSERT_TRUE(stage.RunUntil(2400));
    ASSERT_EQ(stage.Canvas().Width(), kWidth);
    EXPECT_TRUE(stage.Canvas().Pixels() == RenderPicture(After, kWidth, kHeight)) << stage.Canvas().Error();

    ASSERT_TRUE(stage.RunUntil(4500));
    ASSERT_EQ(stage.Canvas().Width(), kWidth / 2);
    EXPECT_TRUE(stage.Canvas().Pixels() == Scaled(After, false)) << stage.Canvas().Error();
}

TEST(StreamFramePreparationTest, GrayTurnedOnWhileAFrameIsCapturedComesWithTheNextFrame) {
    // Long captures, so that a report often lands between an iteration's
    // settings and its frame; the keyframe the report asks for must carry
    // the new setting, not the frame captured meanwhile.
    for (const int64_t at : {1500, 1520, 1540, 1560, 1580, 1600}) {
        SCOPED_TRACE(at);
        CaptureLoopHarness stage(kWidth, kHeight, Before);
        stage.CaptureTakesFrom(0, 90);
        stage.ControlAt(100, Report(640, 128, false));
        stage.ControlAt(at, Report(640, 128, true));
        stage.Start();
        // Well before a keepalive would bring the change.
        ASSERT_TRUE(stage.RunUntil(at + 400));
        EXPECT_TRUE(stage.Canvas().Pixels() == Scaled(Before, true)) << stage.Canvas().Error();
    }
}

}  // namespace
}  // namespace ksv::agent::testing
