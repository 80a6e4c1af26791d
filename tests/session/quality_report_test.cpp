// Quality reports as they reach the stream: the rate ladder and tile
// settings they choose, and gray and viewport, which change the frames that
// follow (scaled and grayed from the session's scratch frame).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/session_rig.h"
#include "tests/support/tile_stream_canvas.h"
#include "tiles/tile_kind.h"

namespace ksv::agent::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

ControlMessage Report(int kbps, int lossPermille, int rttMs) {
    ControlMessage report;
    report.t = static_cast<int32_t>(ControlMessageType::QualityReport);
    report.kbps = kbps;
    report.lossPermille = lossPermille;
    report.rttMs = rttMs;
    return report;
}

// The target kbps of every "[quality] receive=" line, in order.
std::vector<int> Targets(const std::string& log) {
    std::vector<int> targets;
    for (size_t at = log.find("; target="); at != std::string::npos; at = log.find("; target=", at + 1)) {
        int kbps = 0;
        if (std::sscanf(log.c_str() + at, "; target=%d kbps", &kbps) == 1) targets.push_back(kbps);
    }
    return targets;
}

// The picture the viewer shows after the frames of the last keyframe on.
bool ShowsScaledScreen(const std::vector<StreamFrame>& frames, int width, int height, int step, bool gray) {
    TileStreamCanvas canvas;
    if (!canvas.ApplyAll(frames) || canvas.Width() != width || canvas.Height() != height) return false;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t expected = BlockPattern(x * step, y * step, 0);
            if (gray) {
                // BT.601 luma in integers, as the scaler computes it.
                const uint32_t luma =
                    (77 * ((expected >> 16) & 0xFF) + 150 * ((expected >> 8) & 0xFF) + 29 * (expected & 0xFF)) >> 8;
                expected = 0xFF000000u | luma * 0x010101u;
            }
            if (test_support::PixelAt(canvas.Pixels().data(), width, x, y) != expected) return false;
        }
    }
    return true;
}

TEST(QualityReportTest, GrayAndViewportChangeTheFramesThatFollow) {
    // Wide enough that half of it is still a usable stream width.
    SessionRig rig(SessionOptions{}, {{0, 0, 1280, 256}});
    CaptureStdout();
    rig.Start();
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) { return !in.tiles.Frames().empty(); }));

    // A viewport below 1 means no limit.
    ControlMessage gray = Report(8000, 0, 20);
    gray.gray = true;
    gray.vw = -5;
    gray.vh = 0;
    rig.SendControl(gray);
    EXPECT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) {
        return ShowsScaledScreen(in.tiles.Frames(), 1280, 256, 1, true);
    }));

    ControlMessage half = Report(8000, 0, 20);
    half.vw = 640;
    half.vh = 200;
    rig.SendControl(half);
    EXPECT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) {
        return !in.tiles.Frames().empty() && in.tiles.Frames().back().width == 640 &&
               ShowsScaledScreen(in.tiles.Frames(), 640, 128, 2, false);
    }));
    rig.Finish();
    const std::string log = GetCapturedStdout();

    EXPECT_TRUE(rig.inbox.tiles.Ok()) << rig.inbox.tiles.Error();
    EXPECT_NE(log.find("[session] streaming 1280x256 from 1280x256 (preset=High, grayscale, viewport=0x0)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[session] streaming 640x128 from 1280x256 (preset=High, viewport=640x200)"), std::string::npos);
    EXPECT_NE(log.find("[quality] receive=8000 kbps loss=0.0% rtt=20 ms preset=High active=tiles; target="),
              std::string::npos);
    EXPECT_NE(log.find("[quality] tileQ="), std::string::npos);
    EXPECT_NE(log.find(" fps grayscale\n"), std::string::npos);
}

TEST(QualityReportTest, HeavyLossMovesTheLadderDownAndThePresetShowsInTheLines) {
    SessionRig rig;
    CaptureStdout();
    rig.Start();
    ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) { return !in.tiles.Frames().empty(); }));
    ControlMessage good = Report(9000, 0, 10);
    rig.SendControl(good);
    ControlMessage lossy = Report(2000, 150, 400);
    lossy.preset = "DataSaver";
    rig.SendControl(lossy);
    rig.SendControl(lossy);
    EXPECT_TRUE(rig.Sync());
    rig.Finish();
    const std::string log = GetCapturedStdout();

    const std::vector<int> targets = Targets(log);
    ASSERT_EQ(targets.size(), 3u) << log;
    EXPECT_LT(targets[2], targets[0]);
    EXPECT_NE(log.find("[quality] receive=2000 kbps loss=15.0% rtt=400 ms preset=DataSaver active=tiles"),
              std::string::npos)
        << log;
}

// Many colours in every 64 x 64 tile, yet cheap to code losslessly: rows 1
// to 6 of each tile are noise, the others one flat colour. The lossless
// probe makes such tiles zlib tiles; without the probe they go photographic.
uint32_t CheapColourfulPattern(int32_t x, int32_t y) {
    const int32_t row = y % 64;
    if (row < 1 || row > 6) return 0xFF405060u;
    uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return 0xFF000000u | (v ^ (v >> 15));
}

TEST(QualityReportTest, AnOverloadedProducerCodesTheNextFramesWithoutTheLosslessProbe) {
    for (const bool overloaded : {false, true}) {
        SCOPED_TRACE(overloaded ? "overloaded" : "not overloaded");
        SessionRig rig;
        rig.machine.surfaces().SetScreen(0, 0, 512, 128, CheapColourfulPattern);
        // Before the capture loop runs, so that nothing clears the flag
        // before the report has read it.
        rig.session->producerOverloaded = overloaded;
        CaptureStdout();
        const std::string report = SerializeControlMessage(Report(8000, 0, 20));
        rig.session->OnControlMessage(std::span(reinterpret_cast<const uint8_t*>(report.data()), report.size()));
        rig.Start();
        ASSERT_TRUE(rig.inbox.WaitFor([](const ViewerInbox& in) { return !in.tiles.Frames().empty(); }));
        rig.Finish();
        const std::string log = GetCapturedStdout();

        EXPECT_EQ(log.find("(producer overloaded)") != std::string::npos, overloaded) << log;
        const StreamFrame& keyframe = rig.inbox.tiles.Frames().front();
        ASSERT_EQ(keyframe.tiles.size(), 16u);
        for (const StreamTile& tile : keyframe.tiles) {
            EXPECT_EQ(tile.kind, static_cast<uint8_t>(overloaded ? TileKind::Jpeg : TileKind::Zlib)) << tile.index;
        }
    }
}

}  // namespace
}  // namespace ksv::agent::testing
