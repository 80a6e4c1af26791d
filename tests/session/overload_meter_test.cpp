// The producer-overloaded flag on simulated time: set by a 5-second window
// of at least 10 iterations of which more than a fifth were late; then the
// meter alone at its edges.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "session/overload_meter.h"
#include "tests/support/capture_loop_harness.h"

namespace ksv::agent::testing {
namespace {

struct OverloadCase {
    std::string name;
    // Captures that begin in [slowFrom, slowTo) take captureMs.
    int64_t slowFrom;
    int64_t slowTo;
    int64_t captureMs;
    bool overloaded;
};

// The first window closes at the first iteration that ends 5 s or more
// into the session. On a still screen it holds about 30 iterations of the
// first second (33 ms each) and 32 of 125 ms after it; a late iteration of
// a 130 ms capture lasts 132 ms.
TEST(OverloadMeterTest, AWindowIsJudgedByItsShareOfLateIterations) {
    const std::vector<OverloadCase> cases = {
        {"no late iteration", 0, 0, 0, false},
        {"a sixth late (10 of about 61)", 2000, 2000 + 10 * 132, 130, false},
        {"about three tenths late (18 of about 61)", 2000, 2000 + 18 * 132, 130, true},
        {"every iteration late, 12 in the window", 0, 100000, 450, true},
        {"every iteration late, but only 9 in the window", 0, 100000, 600, false},
    };
    for (const OverloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureLoopHarness stage(256, 128, Blocks);
        stage.CaptureTakesFrom(c.slowFrom, c.captureMs);
        stage.CaptureTakesFrom(c.slowTo, 0);
        stage.Start();
        ASSERT_TRUE(stage.RunUntil(4900));
        EXPECT_FALSE(stage.Session().producerOverloaded.load());
        ASSERT_TRUE(stage.RunUntil(5500));
        EXPECT_EQ(stage.Session().producerOverloaded.load(), c.overloaded);
    }
}

struct WindowCase {
    std::string name;
    int iterations;
    int late;
    // When the window's last iteration ends.
    int64_t lastAt;
    bool overloaded;
};

// The iterations end evenly spread up to lastAt, the late ones first.
TEST(OverloadMeterTest, MoreThanAFifthLateInAWindowOfTenOrMoreSetsTheFlag) {
    const std::vector<WindowCase> cases = {
        {"3 late of 12 (3 x 5 > 12)", 12, 3, 5000, true},
        {"2 late of 12", 12, 2, 5000, false},
        {"exactly a fifth: 2 of 10", 10, 2, 5000, false},
        {"exactly a fifth: 3 of 15", 15, 3, 5000, false},
        {"just over a fifth: 3 of 14", 14, 3, 5000, true},
        {"every one of 9 late is too few to judge", 9, 9, 5000, false},
        {"at 4999 ms the window is still open", 12, 12, 4999, false},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> overloaded{false};
        OverloadMeter meter(overloaded);
        for (int i = 1; i <= c.iterations; ++i) {
            const int64_t at = c.lastAt * i / c.iterations;
            if (i <= c.late) meter.CountLate(at);
            meter.EndIteration(at);
        }
        EXPECT_EQ(overloaded.load(), c.overloaded);
    }
}

TEST(OverloadMeterTest, TheFlagClears10SecondsAfterTheLastLateIteration) {
    std::atomic<bool> overloaded{false};
    OverloadMeter meter(overloaded);
    for (int64_t at = 400; at <= 5200; at += 400) {
        meter.CountLate(at);
        meter.EndIteration(at);
    }
    ASSERT_TRUE(overloaded.load());
    // The next windows have no late iteration, which does not clear the flag...
    for (int64_t at = 5600; at < 15200; at += 400) meter.EndIteration(at);
    meter.EndIteration(15199);
    EXPECT_TRUE(overloaded.load());
    // ...until 10 s have passed since the last one.
    meter.EndIteration(15200);
    EXPECT_FALSE(overloaded.load());
}

}  // namespace
}  // namespace ksv::agent::testing
