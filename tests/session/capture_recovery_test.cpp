// How the capture loop gets its capture back, on simulated time: the
// reattaches of a run of failed captures, the heartbeats that keep the tile
// channel alive meanwhile, and the end of the run; then the recovery alone
// at its millisecond edges, over a capture source on the simulated machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/log_rate_limiter.h"
#include "platform/sim/sim_input.h"
#include "session/capture_recovery.h"
#include "session/capture_source.h"
#include "session/input_injector.h"
#include "platform/sim/sim_clock.h"
#include "session/loop_clock.h"
#include "tests/support/capture_loop_harness.h"
#include "tests/support/reattach_lines.h"
#include "tests/support/screen_content.h"
#include "tests/support/text_count.h"

namespace ksv::agent::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

uint32_t Changed(int32_t x, int32_t y) { return x < 64 && y < 64 ? NoisePixel(1, 0) : Blocks(x, y); }

struct RecoveryCase {
    std::string name;
    // Runs of failed captures, [from, to) each.
    std::vector<std::pair<int64_t, int64_t>> runs;
    bool desktopFails;
    // The attempt numbers of the reattach lines, in order.
    std::vector<int> attempts;
};

// Failed captures come every 33 ms: the screen no longer counts as still.
TEST(CaptureRecoveryTest, AFailureRunReattachesAfter100MsThenEvery500MsAndEndsWithTheFirstCapture) {
    const std::vector<RecoveryCase> cases = {
        {"a failure shorter than 100 ms ends before any reattach", {{1500, 1580}}, false, {}},
        {"a 3 s failure reattaches at about 100 ms, then every 500 ms", {{1500, 4500}}, false, {1, 2, 3, 4, 5, 6}},
        {"a desktop that cannot be reattached is retried with every attempt", {{1500, 2700}}, true, {1, 2, 3}},
        {"each run counts its attempts afresh", {{1500, 2200}, {3000, 3700}}, false, {1, 2, 1, 2}},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureLoopHarness stage(256, 128, Blocks);
        for (const auto& [from, to] : c.runs) stage.CaptureFailsBetween(from, to, c.desktopFails);
        const int64_t failFrom = c.runs.front().first;
        const int64_t failTo = c.runs.front().second;
        // A change during the failure reaches the viewer with the first capture after it.
        stage.ShowAt(failFrom + 10, Changed);
        CaptureStdout();
        stage.Start();
        const bool ran = stage.RunUntil(c.runs.back().second + 2000);
        stage.Finish();
        const std::string log = GetCapturedStdout();
        ASSERT_TRUE(ran);

        const std::vector<ReattachLine> lines = ReattachLines(log);
        ASSERT_EQ(lines.size(), c.attempts.size()) << log;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].attempt, c.attempts[i]);
            EXPECT_GE(lines[i].frames, 1);
            if (lines[i].attempt == 1) {
                EXPECT_GE(lines[i].ms, 100);
                EXPECT_LE(lines[i].ms, 134);
            } else {
                EXPECT_GE(lines[i].ms - lines[i - 1].ms, 500);
                EXPECT_LE(lines[i].ms - lines[i - 1].ms, 534);
            }
        }
        EXPECT_EQ(test_support::Count(log, "[session] input desktop reattach failed; capture will retry"),
                  c.desktopFails ? c.attempts.size() : 0u);

        const std::vector<int64_t>& frames = stage.FrameTimes();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_GE(frames[1], failTo);
        EXPECT_LE(frames[1], failTo + 34);
        EXPECT_TRUE(stage.Canvas().Pixels() == RenderPicture(Changed, 256, 128)) << stage.Canvas().Error();
    }
}

TEST(CaptureRecoveryTest, HeartbeatsKeepTheChannelAliveForTheFirst10SecondsOfAFailure) {
    CaptureLoopHarness stage(256, 128, Blocks);
    stage.CaptureFailsBetween(1500, 14000);
    stage.Start();
    ASSERT_TRUE(stage.RunUntil(14500));

    std::vector<int64_t> during;
    for (int64_t at : stage.HeartbeatTimes()) {
        if (at > 1500 && at < 14000) during.push_back(at);
    }
    ASSERT_GE(during.size(), 9u);
    for (size_t i = 1; i < during.size(); ++i) {
        EXPECT_GE(during[i] - during[i - 1], 1000);
        EXPECT_LE(during[i] - during[i - 1], 1034);
    }
    // None once the run is 10 s old.
    EXPECT_LT(during.back(), 1500 + 34 + 10000);
    EXPECT_GE(during.back(), 1500 + 10000 - 1034);
}

class RecoveryEdgeTest : public ::testing::Test {
protected:
    RecoveryEdgeTest() {
        machine.SetMonitors({{0, 0, 256, 128}});
        CaptureStdout();
    }
    ~RecoveryEdgeTest() override { GetCapturedStdout(); }

    platform::sim::ScopedSimClock clock;
    test_support::SimCaptureMachine machine;
    platform::sim::ScopedSimInput input;
    InputInjector injector;
    LogRateLimiter switchLines{"INF", "[session] switched capture to monitor"};
    CaptureSource source{injector, switchLines};
    const LoopClock loopClock;
};

TEST_F(RecoveryEdgeTest, AProbeIsDueOnlyOffDuplicationOnAStillScreenAndAt20SecondsApart) {
    ASSERT_TRUE(source.Open(0));
    ASSERT_TRUE(source.OnDuplication());
    CaptureRecovery recovery(source, loopClock);
    EXPECT_FALSE(recovery.ProbeDue(20000, true));

    // Duplication is lost and cannot be made again: the rebuild falls back.
    machine.duplication().SetDeviceCreationFails(true);
    source.Rebuild(0);
    ASSERT_FALSE(source.OnDuplication());
    EXPECT_FALSE(recovery.ProbeDue(19999, true));
    EXPECT_FALSE(recovery.ProbeDue(20000, false));
    EXPECT_TRUE(recovery.ProbeDue(20000, true));
    EXPECT_TRUE(recovery.ProbeDue(20000, true));
    recovery.Probe(20000);
    EXPECT_FALSE(source.OnDuplication());
    EXPECT_FALSE(recovery.ProbeDue(39999, true));
    EXPECT_TRUE(recovery.ProbeDue(40000, true));
    // A switch counts as a probe.
    recovery.MonitorSwitched(41000);
    EXPECT_FALSE(recovery.ProbeDue(60999, true));
    EXPECT_TRUE(recovery.ProbeDue(61000, true));

    machine.duplication().SetDeviceCreationFails(false);
    recovery.Probe(61000);
    EXPECT_TRUE(source.OnDuplication());
    EXPECT_FALSE(recovery.ProbeDue(90000, true));
}

TEST_F(RecoveryEdgeTest, ACapturerThatNeverDuplicatedIsNotProbed) {
    machine.duplication().SetDeviceCreationFails(true);
    ASSERT_TRUE(source.Open(0));
    CaptureRecovery recovery(source, loopClock);
    EXPECT_FALSE(recovery.ProbeDue(100000, true));
}

TEST_F(RecoveryEdgeTest, AFailureRunReattachesAt100MsThenEvery500Ms) {
    ASSERT_TRUE(source.Open(0));
    CaptureRecovery recovery(source, loopClock);
    EXPECT_EQ(recovery.FailingForMs(1000), 0);
    recovery.CaptureFailed(1000);
    recovery.CaptureFailed(1033);
    EXPECT_EQ(recovery.FailingForMs(3000), 2000);
    EXPECT_FALSE(recovery.ReattachDue(1099));
    EXPECT_TRUE(recovery.ReattachDue(1100));
    clock->Advance(std::chrono::milliseconds(1100));
    recovery.Reattach(0);
    EXPECT_FALSE(recovery.ReattachDue(1599));
    EXPECT_TRUE(recovery.ReattachDue(1600));
    // A capture ends the run; the next one starts afresh.
    recovery.CaptureSucceeded();
    EXPECT_EQ(recovery.FailingForMs(5000), 0);
    recovery.CaptureFailed(5000);
    EXPECT_FALSE(recovery.ReattachDue(5099));
    EXPECT_TRUE(recovery.ReattachDue(5100));
}

}  // namespace
}  // namespace ksv::agent::testing
