// A keyframe asked for on a still screen goes out at raised quality, for
// that frame only; the next change is coded at the settings' quality again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/sim/sim_jpeg_library.h"
#include "tests/support/session_rig.h"

namespace ksv::agent::testing {
namespace {

bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(RepaintQualityTest, StillScreenKeyframeAtRaisedQualityThenBackToTheSettings) {
    platform::sim::ScopedSimJpegLibrary jpeg;
    SessionRig rig;
    // Photographic content on the full-frame path: every tile is a JPEG tile.
    rig.machine.SetMonitors({{0, 0, 256, 128}, {256, 0, 512, 128}});
    rig.Start();
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) { return !in.tiles.Frames().empty(); }));
    const size_t first = jpeg->EncodeCalls().size();
    ASSERT_EQ(first, 16u);
    EXPECT_EQ(jpeg->EncodeCalls().front().quality, 90);

    // A new preset brings tileQ down to 72 and asks for a repaint.
    ControlMessage report;
    report.t = static_cast<int32_t>(ControlMessageType::QualityReport);
    report.kbps = 8000;
    report.preset = "datasaver";
    rig.SendControl(report);
    ASSERT_TRUE(WaitUntil([&] { return jpeg->EncodeCalls().size() >= first + 16; }));
    const size_t repainted = jpeg->EncodeCalls().size();

    // One tile changes: too few for a coarse frame, coded at tileQ.
    rig.machine.surfaces().SetScreen(0, 0, 512, 128, [](int32_t x, int32_t y) {
        return x < 64 && y < 64 ? test_support::ScreenPattern(x + 1, y) : test_support::ScreenPattern(x, y);
    });
    ASSERT_TRUE(WaitUntil([&] { return jpeg->EncodeCalls().size() > repainted; }));
    rig.Finish();

    const std::vector<platform::sim::SimJpegEncodeCall> calls = jpeg->EncodeCalls();
    EXPECT_EQ(repainted, first + 16);
    for (size_t i = first; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].quality, i < repainted ? 85 : 72) << i;
    }
    EXPECT_TRUE(rig.inbox.tiles.Ok()) << rig.inbox.tiles.Error();
}

}  // namespace
}  // namespace ksv::agent::testing
