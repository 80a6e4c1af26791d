// The capture loop's pace on simulated time: the frame interval of the
// ladder, the still screen's 125 ms, the 2 ms pause after an overrun, and
// which iterations the 30-second statistics line counts as late.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/capture_loop_harness.h"

namespace ksv::agent::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

uint32_t Blocks(int32_t x, int32_t y) { return (x / 16 + y / 16) % 2 ? 0xFF2040A0u : 0xFFE0C020u; }

// Seven severe reports take the ladder from its start (30 fps) to its
// lowest row, 8 frames per second: a frame interval of 125 ms.
void DownToEightFps(CaptureLoopHarness& stage) {
    ControlMessage severe;
    severe.t = static_cast<int32_t>(ControlMessageType::QualityReport);
    severe.kbps = 1000;
    severe.lossPermille = 100;
    severe.rttMs = 50;
    for (int i = 0; i < 7; ++i) stage.ControlAt(10, severe);
}

struct StatisticsLine {
    bool found = false;
    int late = 0;
    bool idlePaced = false;
};

StatisticsLine FirstStatisticsLine(const std::string& log) {
    StatisticsLine line;
    const size_t counts = log.find(" unchanged-skipped, ");
    if (counts == std::string::npos) return line;
    const size_t at = log.rfind('\n', counts) + 1;
    const size_t end = log.find('\n', counts);
    line.found = std::sscanf(log.c_str() + counts, " unchanged-skipped, %d late", &line.late) == 1;
    line.idlePaced = log.substr(at, end - at).find("; idle-paced") != std::string::npos;
    return line;
}

struct PacingCase {
    std::string name;
    bool eightFps;
    // Captures from 2000 ms on take this long.
    int64_t captureMs;
    // The gaps between captures from 2000 ms to 29000 ms.
    int64_t gapMin;
    int64_t gapMax;
    bool idlePaced;
    bool everySlowIterationLate;
};

TEST(FramePacerTest, IterationsFollowTheIntervalAndOverrunsCountAsLateOnlyBeyondHalfAnInterval) {
    const std::vector<PacingCase> cases = {
        {"a still screen at 30 fps is stretched to 125 ms", false, 0, 125, 127, true, false},
        {"at 8 fps a still screen keeps its interval and is not counted as stretched", true, 0, 125, 127, false,
         false},
        {"an iteration of 1.2 intervals only pauses 2 ms", true, 150, 152, 152, false, false},
        {"an iteration of 2.5 intervals is late", true, 312, 314, 314, false, true},
        {"the still screen's 125 ms do not move the late mark: 1.5 of 33 ms", false, 130, 132, 132, true, true},
    };
    for (const PacingCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureLoopHarness stage(256, 128, Blocks);
        if (c.eightFps) DownToEightFps(stage);
        stage.CaptureTakesFrom(2000, c.captureMs);
        CaptureStdout();
        stage.Start();
        const bool ran = stage.RunUntil(30500);
        stage.Finish();
        const std::string log = GetCapturedStdout();
        ASSERT_TRUE(ran);

        const std::vector<int64_t>& times = stage.CaptureTimes();
        int slowIterations = 0;
        std::vector<int64_t> offBeat;
        for (size_t i = 1; i < times.size(); ++i) {
            if (times[i - 1] < 2000 || times[i] > 29000) continue;
            ++slowIterations;
            const int64_t gap = times[i] - times[i - 1];
            if (gap < c.gapMin || gap > c.gapMax) offBeat.push_back(times[i - 1]);
        }
        ASSERT_GT(slowIterations, 80);
        EXPECT_TRUE(offBeat.empty()) << offBeat.size() << " gaps off the beat, the first after " << offBeat.front();

        const StatisticsLine line = FirstStatisticsLine(log);
        ASSERT_TRUE(line.found) << log;
        EXPECT_EQ(line.idlePaced, c.idlePaced);
        if (c.everySlowIterationLate) {
            // Every iteration from 2000 ms to the end of the window, which
            // closes at the first iteration that ends after 30 s.
            EXPECT_GE(line.late, slowIterations);
            EXPECT_LE(line.late, slowIterations + 1 + 1500 / c.gapMin);
        } else {
            EXPECT_EQ(line.late, 0);
        }
    }
}

}  // namespace
}  // namespace ksv::agent::testing
