// The capture loop's timing on simulated time: pacing of a still screen,
// keepalive heartbeats, the way a run of changes reaches a busy link, the
// settle and refine passes after a change, and the producer-overloaded flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/capture_loop_harness.h"
#include "tests/support/screen_content.h"

namespace ksv::agent::testing {
namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 128;


uint32_t Photo(int32_t x, int32_t y) { return RefinablePhotoPixel(x, y); }

ScreenPicture ChangedTile(int step) {
    return [step](int32_t x, int32_t y) { return x < 64 && y < 64 ? NoisePixel(step, 0) : Blocks(x, y); };
}

std::vector<int64_t> Gaps(const std::vector<int64_t>& times, int64_t from, int64_t to) {
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < times.size(); ++i) {
        if (times[i - 1] >= from && times[i] <= to) gaps.push_back(times[i] - times[i - 1]);
    }
    return gaps;
}

bool IsLossless(const StreamFrame& frame) {
    return std::all_of(frame.tiles.begin(), frame.tiles.end(), [](const StreamTile& t) { return t.kind == 1 || t.kind == 2; });
}

std::vector<int> TileIndices(const StreamFrame& frame) {
    std::vector<int> indices;
    for (const StreamTile& tile : frame.tiles) indices.push_back(tile.index);
    return indices;
}

TEST(CaptureLoopPacingTest, AStillScreenIsPacedTo125MsAfterASecondAndHearsAKeepaliveEverySecond) {
    CaptureLoopHarness stage(kWidth, kHeight, Blocks);
    stage.Start();
    ASSERT_TRUE(stage.RunUntil(4500));

    // 30 frames per second while the screen has been still for less than a
    // second, 8 per second after that.
    for (int64_t gap : Gaps(stage.CaptureTimes(), 100, 900)) EXPECT_LE(gap, 35);
    const std::vector<int64_t> idle = Gaps(stage.CaptureTimes(), 1200, 4500);
    ASSERT_FALSE(idle.empty());
    for (int64_t gap : idle) {
        EXPECT_GE(gap, 125);
        EXPECT_LE(gap, 127);
    }

    // One keyframe, then nothing changes: the liveness heartbeat at once and
    // a keepalive heartbeat within every following second.
    ASSERT_EQ(stage.Stream().Frames().size(), 1u);
    const std::vector<int64_t>& beats = stage.HeartbeatTimes();
    ASSERT_GE(beats.size(), 4u);
    EXPECT_EQ(beats.front(), 0);
    for (int64_t gap : Gaps(beats, 0, 4500)) {
        EXPECT_GE(gap, 1000);
        EXPECT_LE(gap, 1000 + 127);
    }
    EXPECT_TRUE(stage.Stream().Ok()) << stage.Stream().Error();
}

TEST(CaptureLoopPacingTest, AfterACoarseChangeAndADoubledNoticeTheStillScreenSettlesAndRefinesToExactPixels) {
    CaptureLoopHarness stage(kWidth, kHeight, Blocks);
    // Every tile turns photographic at once: a coarse frame. The capturer then
    // reports one more change with the same pixels, as X DAMAGE does after
    // the copy.
    stage.ShowAt(300, Photo);
    stage.NoticeAt(320);
    stage.Start();
    ASSERT_TRUE(stage.RunUntil(2500));

    const std::vector<StreamFrame>& frames = stage.Stream().Frames();
    const std::vector<int64_t>& times = stage.FrameTimes();
    ASSERT_GE(frames.size(), 3u);
    const StreamFrame& coarse = frames[1];
    ASSERT_EQ(coarse.tiles.size(), 8u);
    for (const StreamTile& tile : coarse.tiles) EXPECT_EQ(tile.kind, 3) << tile.index;

    // Settle: the first still frame sends the coarse tiles again.
    const StreamFrame& settle = frames[2];
    EXPECT_EQ(TileIndices(settle), TileIndices(coarse));
    EXPECT_LE(times[2] - times[1], 100);

    // Refine: lossless frames of at most two tiles, 120 ms apart or more,
    // until the viewer has every pixel.
    std::vector<int64_t> refines;
    for (size_t i = 3; i < frames.size(); ++i) {
        EXPECT_TRUE(IsLossless(frames[i])) << i;
        EXPECT_LE(frames[i].tiles.size(), 2u);
        refines.push_back(times[i]);
    }
    ASSERT_EQ(refines.size(), 4u);
    EXPECT_LE(refines.front() - times[2], 100);
    for (int64_t gap : Gaps(refines, 0, 2500)) EXPECT_GE(gap, 120);
    EXPECT_LE(refines.back() - times[2], 4 * 160);
    EXPECT_TRUE(stage.Canvas().Pixels() == RenderPicture(Photo, kWidth, kHeight)) << stage.Canvas().Error();
}

TEST(CaptureLoopPacingTest, OnABusyLinkARunOfChangesGoesOutOnceItIs100MsOldAndTheStillFrameCarriesItsEnd) {
    CaptureLoopHarness stage(kWidth, kHeight, Blocks);
    // Each tile message takes 400 ms to leave. A short run of changes (300
    // to 360 ms), then a long one (one change every 30 ms from 1500 to
    // 2100 ms).
    stage.LinkHoldsFrom(250, 400);
    int step = 0;
    for (int64_t at = 300; at <= 360; at += 30) stage.ShowAt(at, ChangedTile(++step));
    for (int64_t at = 1500; at <= 2100; at += 30) stage.ShowAt(at, ChangedTile(++step));
    stage.Start();
    ASSERT_TRUE(stage.RunUntil(3500));

    const std::vector<int64_t>& times = stage.FrameTimes();
    auto queuedIn = [&](int64_t from, int64_t to) {
        std::vector<int64_t> in;
        for (int64_t at : times) {
            if (at >= from && at <= to) in.push_back(at);
        }
        return in;
    };
    // The short run: its first change goes out at once, the others wait
    // while the link is busy, and the first still frame carries the last.
    const std::vector<int64_t> shortRun = queuedIn(300, 1000);
    ASSERT_EQ(shortRun.size(), 2u);
    EXPECT_LE(shortRun[0], 340);
    EXPECT_LE(shortRun[1], 360 + 2 * 34);
    // The long run waits no longer than until its unsent changes are 100 ms
    // old.
    const std::vector<int64_t> longRun = queuedIn(1500, 2200);
    ASSERT_GE(longRun.size(), 2u);
    // (the screen was still before, so the first capture may come 125 ms late)
    EXPECT_LE(longRun[0], 1500 + 126);
    EXPECT_LE(longRun[1] - longRun[0], 100 + 2 * 34);
    // The viewer ends with the last change, long before a keepalive would
    // have brought it.
    EXPECT_TRUE(stage.Canvas().Pixels() == RenderPicture(ChangedTile(step), kWidth, kHeight)) << stage.Canvas().Error();
    EXPECT_LE(times.back(), 2100 + 2 * 34);
}

TEST(CaptureLoopPacingTest, LateIterationsSetTheProducerOverloadedFlagWhichClears10SecondsAfterTheLastOne) {
    CaptureLoopHarness stage(kWidth, kHeight, Blocks);
    // Captures of 200 ms, longer than even the still screen's 125 ms: every
    // iteration is late.
    stage.CaptureTakesFrom(0, 200);
    stage.CaptureTakesFrom(6000, 0);
    stage.Start();
    ASSERT_TRUE(stage.RunUntil(4900));
    EXPECT_FALSE(stage.Session().producerOverloaded.load());
    ASSERT_TRUE(stage.RunUntil(5200));
    EXPECT_TRUE(stage.Session().producerOverloaded.load());
    ASSERT_TRUE(stage.RunUntil(15800));
    EXPECT_TRUE(stage.Session().producerOverloaded.load());
    ASSERT_TRUE(stage.RunUntil(16200));
    EXPECT_FALSE(stage.Session().producerOverloaded.load());
}

}  // namespace
}  // namespace ksv::agent::testing
