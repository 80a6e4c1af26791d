// The congestion figure of a quality report: the sender's rate at its last
// drop, only while that drop is at most 3000 ms old; and the drain samples
// that move the estimate, which only a look at the channel takes.
#include <gtest/gtest.h>

#include <climits>

#include "tiles/link_congestion.h"

namespace ksv::agent {
namespace {

TEST(LinkCongestionTest, OnlyARecentDropCounts) {
    struct Case {
        const char* name;
        uint64_t now, dropTick;
        int64_t dropKbps;
        int expected;
    };
    for (const Case& c : {
             Case{"a drop just now", 50000, 50000, 5000, 5000},
             Case{"3000 ms ago still counts", 50000, 47000, 5000, 5000},
             Case{"3001 ms ago no longer", 50001, 47000, 5000, 0},
             Case{"no drop yet (tick 0)", 50000, 0, 0, 0},
             Case{"a tick read just before the drop", 46990, 47000, 5000, 5000},
             Case{"a figure beyond int is kept within it", 50000, 49000, int64_t{1} << 40, INT_MAX},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecentCongestionKbps(c.now, c.dropTick, c.dropKbps), c.expected);
    }
}

TEST(LinkCongestionTest, ADropRecordsTheLinkRateForTheNextThreeSeconds) {
    LinkCongestion congestion;
    EXPECT_EQ(congestion.RecentKbps(1000), 0);
    // At the starting estimate of 1500000 bytes per second.
    congestion.DroppedWhileBehind(50000);
    EXPECT_EQ(congestion.LastDropTick(), 50000u);
    EXPECT_EQ(congestion.RecentKbps(53000), 12000);
    EXPECT_EQ(congestion.RecentKbps(53001), 0);
}

TEST(LinkCongestionTest, OnlyALookMovesTheEstimateAndTheBudgetFollowsIt) {
    LinkCongestion congestion;
    // 150 ms of the starting 1500000 bytes per second, within 64 KiB.
    EXPECT_EQ(congestion.Budget(), 65536u);
    congestion.Look(4000, 0, false, 10000);
    // Backlogged throughout, 100000 bytes in 500 ms: halfway to 200000.
    congestion.Look(4000, 100000, false, 10500);
    EXPECT_DOUBLE_EQ(congestion.DrainEstimate(), 850000.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(congestion.Budget(), 65536u);
    EXPECT_DOUBLE_EQ(congestion.DrainEstimate(), 850000.0);
    // 249 ms after the sample: none is taken.
    congestion.Look(4000, 100000, false, 10749);
    EXPECT_DOUBLE_EQ(congestion.DrainEstimate(), 850000.0);
    congestion.Look(4000, 100000, false, 10750);
    EXPECT_DOUBLE_EQ(congestion.DrainEstimate(), 425000.0);
    EXPECT_EQ(congestion.Budget(), 63750u);
}

}  // namespace
}  // namespace ksv::agent
