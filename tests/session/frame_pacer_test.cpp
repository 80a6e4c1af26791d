// The capture loop's pace on simulated time: the frame interval of the
// ladder, the still screen's 125 ms, the 2 ms pause after an overrun, and
// which iterations the 30-second statistics line counts as late; then the
// pacer alone at its millisecond edges, and how it sleeps while messages
// wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim_clock.h"
#include "session/frame_pacer.h"
#include "session/frame_stream.h"
#include "session/loop_clock.h"
#include "tests/support/capture_loop_harness.h"

namespace ksv::agent::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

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

// Messages that leave one per pump.
class CountedQueue final : public PendingQueue {
public:
    bool HasPending() const override { return messages > 0; }
    void PumpPending() override {
        pumpsAt.push_back(now());
        if (messages > 0) --messages;
    }
    int messages = 0;
    std::function<int64_t()> now;
    std::vector<int64_t> pumpsAt;
};

// The sleeps asked of the clock, in whole milliseconds.
std::vector<int64_t> SleepsMs(const platform::sim::SimClock& clock) {
    std::vector<int64_t> sleeps;
    for (const std::chrono::milliseconds sleep : clock.Sleeps()) sleeps.push_back(sleep.count());
    return sleeps;
}

class FramePacerEdgeTest : public ::testing::Test {
protected:
    FramePacerEdgeTest() { queue.now = [this] { return loopClock.Now(); }; }

    // One iteration whose work takes workUs; its ending.
    FramePacer::Ending Iteration(int fps, int64_t workUs, bool still) {
        pacer.SetFps(fps);
        pacer.BeginIteration();
        clock->Advance(std::chrono::microseconds(workUs));
        return pacer.Measure(still);
    }

    platform::sim::ScopedSimClock clock;
    const LoopClock loopClock;
    CountedQueue queue;
    std::atomic<bool> stopping{false};
    FramePacer pacer{queue, stopping};
};

TEST_F(FramePacerEdgeTest, WhileMessagesWaitItSleepsInSlicesOf10MsAndPumpsAfterEach) {
    // 30 fps: 33.3 ms, of which 3 ms of work; three messages wait.
    queue.messages = 3;
    const FramePacer::Ending ending = Iteration(30, 3000, false);
    ASSERT_TRUE(pacer.SleepOut(ending));
    EXPECT_EQ(SleepsMs(*clock), (std::vector<int64_t>{10, 10, 10, 1}));
    // Each message left at the end of its own slice.
    EXPECT_EQ(queue.pumpsAt, (std::vector<int64_t>{13, 23, 33, 34}));
    EXPECT_EQ(queue.messages, 0);
}

TEST_F(FramePacerEdgeTest, WithNothingQueuedTheRestIsSleptAtOnce) {
    const FramePacer::Ending ending = Iteration(30, 3000, false);
    ASSERT_TRUE(pacer.SleepOut(ending));
    // 30.3 ms: 30 whole, then the last fraction as 1 ms.
    EXPECT_EQ(SleepsMs(*clock), (std::vector<int64_t>{30, 1}));
}

TEST_F(FramePacerEdgeTest, AnIterationIsLateOnlyBeyondHalfAnIntervalOver) {
    struct Case {
        const char* name;
        int fps;
        int64_t workUs;
        bool still;
        bool late;
        bool idlePaced;
        std::vector<int64_t> sleeps;
    };
    const std::vector<Case> cases = {
        {"1.5 intervals exactly (187.5 ms at 8 fps) only pauses", 8, 187500, false, false, false, {2}},
        {"a microsecond more is late", 8, 187501, false, true, false, {2}},
        {"1.2 intervals pause 2 ms", 8, 150000, false, false, false, {2}},
        {"the interval exactly leaves nothing to sleep", 8, 125000, false, false, false, {2}},
        {"a still screen at 30 fps is stretched to 125 ms", 30, 25000, true, false, true, {100}},
        {"a still screen at 8 fps keeps its interval", 8, 25000, true, false, false, {100}},
        {"a still screen's 125 ms do not move the late mark", 30, 50001, true, false, true, {74, 1}},
        {"past the stretched interval it is late", 30, 125001, true, true, true, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::ScopedSimClock own;
        FramePacer fresh(queue, stopping);
        fresh.SetFps(c.fps);
        fresh.BeginIteration();
        own->Advance(std::chrono::microseconds(c.workUs));
        const FramePacer::Ending ending = fresh.Measure(c.still);
        EXPECT_EQ(ending.late, c.late);
        EXPECT_EQ(ending.idlePaced, c.idlePaced);
        ASSERT_TRUE(fresh.SleepOut(ending));
        EXPECT_EQ(SleepsMs(*own), c.sleeps);
    }
}

}  // namespace
}  // namespace ksv::agent::testing
