// When the capture loop sends heartbeats, at the rules' millisecond edges:
// the one liveness heartbeat, the keepalive a second after the last frame or
// heartbeat, and the keepalive during a failure run's first 10 seconds.
#include "session/channel_heartbeats.h"

#include <gtest/gtest.h>

namespace ksv::agent {
namespace {

TEST(ChannelHeartbeatsTest, TheLivenessHeartbeatGoesOnceTheFirstTimeTheChannelIsOpen) {
    ChannelHeartbeats heartbeats;
    EXPECT_FALSE(heartbeats.TakeLiveness(false));
    EXPECT_TRUE(heartbeats.TakeLiveness(true));
    EXPECT_FALSE(heartbeats.TakeLiveness(true));
}

TEST(ChannelHeartbeatsTest, AKeepaliveIsDueASecondAfterTheLastFrameOrHeartbeat) {
    ChannelHeartbeats heartbeats;
    // Before any frame the channel needs none.
    EXPECT_FALSE(heartbeats.KeepaliveDue(5000));
    heartbeats.FrameSent(6000);
    EXPECT_FALSE(heartbeats.KeepaliveDue(6999));
    EXPECT_TRUE(heartbeats.KeepaliveDue(7000));
    heartbeats.HeartbeatSent(7010);
    EXPECT_FALSE(heartbeats.KeepaliveDue(8009));
    EXPECT_TRUE(heartbeats.KeepaliveDue(8010));
}

TEST(ChannelHeartbeatsTest, WhileCapturesFailTheKeepaliveGoesOnForTheRunsFirst10Seconds) {
    ChannelHeartbeats heartbeats;
    EXPECT_FALSE(heartbeats.DueWhileFailing(5000, 0));
    heartbeats.FrameSent(1000);
    EXPECT_FALSE(heartbeats.DueWhileFailing(1999, 500));
    EXPECT_TRUE(heartbeats.DueWhileFailing(2000, 500));
    EXPECT_TRUE(heartbeats.DueWhileFailing(12000, 9999));
    EXPECT_FALSE(heartbeats.DueWhileFailing(12000, 10000));
}

}  // namespace
}  // namespace ksv::agent
