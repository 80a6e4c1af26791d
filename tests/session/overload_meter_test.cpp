// The producer-overloaded flag on simulated time: set by a 5-second window
// of at least 10 iterations of which more than a fifth were late.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/capture_loop_harness.h"

namespace ksv::agent::testing {
namespace {

uint32_t Blocks(int32_t x, int32_t y) { return (x / 16 + y / 16) % 2 ? 0xFF2040A0u : 0xFFE0C020u; }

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

}  // namespace
}  // namespace ksv::agent::testing
