// How the capture loop gets its capture back, on simulated time: the
// reattaches of a run of failed captures, the heartbeats that keep the tile
// channel alive meanwhile, and the end of the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/capture_loop_harness.h"
#include "tests/support/reattach_lines.h"
#include "tests/support/screen_content.h"

namespace ksv::agent::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

uint32_t Blocks(int32_t x, int32_t y) { return (x / 16 + y / 16) % 2 ? 0xFF2040A0u : 0xFFE0C020u; }

uint32_t Changed(int32_t x, int32_t y) { return x < 64 && y < 64 ? NoisePixel(1, 0) : Blocks(x, y); }

size_t Count(const std::string& log, const std::string& text) {
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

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
        EXPECT_EQ(Count(log, "[session] input desktop reattach failed; capture will retry"),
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

}  // namespace
}  // namespace ksv::agent::testing
