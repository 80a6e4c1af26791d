// Backpressure: frames dropped while messages are pending or the channel is
// over its budget, the pump's limits, the drain estimate that sets the budget,
// and the WebP choice that follows the estimate. Time is the simulated clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sim/sim_clock.h"
#include "tests/tiles/tile_stream_sender_rig.h"

namespace ksv::agent {
namespace {

using ::testing::HasSubstr;
using testing::NoiseFrame;
using testing::SenderRig;
using testing::TileStreamReader;

// The best row of the session's rate ladder asks for 32 Mbit/s.
constexpr int64_t RateAboveTheLadderKbps = 32000;

class TileStreamBackpressureTest : public ::testing::Test {
protected:
    void Advance(int64_t ms) { clock->Advance(std::chrono::milliseconds(ms)); }

    // Offers the frame with the channel holding queued bytes, a millisecond
    // after the last offer; true when the sender dropped it.
    bool Dropped(SenderRig& rig, const NoiseFrame& frame, uint64_t queued) {
        rig.channel->queued = queued;
        Advance(1);
        const uint64_t now = platform::GetTickCount64();
        rig.Send(frame);
        return rig.sender->LastDropTick() == now;
    }

    // A first frame that has left the channel completely.
    void SendKeyframe(SenderRig& rig, const NoiseFrame& frame) {
        ASSERT_GT(rig.Send(frame), 0);
        rig.DrainAll();
    }

    platform::sim::ScopedSimClock clock;
};

TEST_F(TileStreamBackpressureTest, FramesAreDroppedWhileMessagesArePending) {
    SenderRig rig;
    rig.codec.jpegSize = [](int, int, int) { return size_t{40000}; };
    NoiseFrame frame(128, 64);
    // Two batches of 40022 bytes in three fragments each: one pump cannot
    // move them all, and the channel writes nothing meanwhile.
    EXPECT_EQ(rig.Send(frame), 80000);
    ASSERT_TRUE(rig.sender->HasPending());

    ::testing::internal::CaptureStdout();
    for (int drop = 1; drop <= 25; ++drop) {
        frame.Repaint(0, 0, 4, 4, 100 + drop);  // changes that must not be lost
        ASSERT_TRUE(Dropped(rig, frame, rig.channel->queued)) << "drop " << drop;
        EXPECT_EQ(rig.sender->LastDropKbps(), 12000);
    }
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("INF [tiles] backpressure: 10 frames dropped (channel backlog 55 KB > 64 KB allowed "
                               "at 1465 KB/s measured drain)\n"));
    EXPECT_THAT(log, HasSubstr("INF [tiles] backpressure: 20 frames dropped"));
    EXPECT_EQ(log.find("backpressure: 30"), std::string::npos);
    size_t lines = 0;
    for (size_t at = log.find("backpressure:"); at != std::string::npos; at = log.find("backpressure:", at + 1)) ++lines;
    EXPECT_EQ(lines, 2u);

    // A heartbeat does not wait: it lands between the fragments still queued.
    EXPECT_EQ(rig.sender->SendHeartbeat(), 14);
    EXPECT_EQ(rig.channel->messages.back()[9], 0x04);
    EXPECT_TRUE(rig.sender->HasPending());

    // Once the channel has drained, the next frame carries what changed
    // while frames were dropped.
    rig.DrainAll();
    EXPECT_EQ(rig.Send(frame), 40000);
    TileStreamReader reader = rig.ReadStream();
    ASSERT_TRUE(reader.Ok()) << reader.Error();
    ASSERT_EQ(reader.Frames().size(), 2u);
    ASSERT_EQ(reader.Frames()[1].tiles.size(), 1u);
    EXPECT_EQ(reader.Frames()[1].tiles[0].index, 0);
}

TEST_F(TileStreamBackpressureTest, FramesAreDroppedWhileTheChannelIsOverBudget) {
    SenderRig rig;
    const NoiseFrame frame(128, 64);
    EXPECT_TRUE(Dropped(rig, frame, 65537));
    EXPECT_TRUE(rig.channel->messages.empty());
    // At the budget exactly the frame is encoded, but a channel that full
    // takes nothing more.
    EXPECT_FALSE(Dropped(rig, frame, 65536));
    EXPECT_TRUE(rig.channel->messages.empty());
    EXPECT_TRUE(rig.sender->HasPending());
    EXPECT_EQ(rig.sender->ChannelBacklog(), 65536u);
    EXPECT_TRUE(rig.ReadStream().Ok());
}

TEST_F(TileStreamBackpressureTest, BusyChannelTakesOnlyWhatFitsTheRoomLeft) {
    // Under v2 a one-tile frame is an enveloped header of 23 bytes and an
    // enveloped batch of 31 + payload bytes. With 60000 bytes in the channel
    // and a budget of 65536, the header leaves 5513 bytes of room.
    struct Case {
        size_t payload;
        size_t delivered;
    };
    for (const Case c : {Case{5482, 2}, Case{5483, 1}}) {
        SCOPED_TRACE(c.payload);
        SenderRig rig("kestrava.tiles.v2");
        rig.codec.jpegSize = [&](int, int, int) { return c.payload; };
        rig.channel->queued = 60000;
        rig.Send(NoiseFrame(64, 64));
        EXPECT_EQ(rig.channel->messages.size(), c.delivered);
        EXPECT_EQ(rig.sender->HasPending(), c.delivered == 1);
        EXPECT_TRUE(rig.ReadStream().Ok());
    }
}

TEST_F(TileStreamBackpressureTest, IdleChannelTakesAnyOneMessage) {
    SenderRig rig("kestrava.tiles.v2");
    rig.codec.jpegSize = [](int, int, int) { return size_t{70000}; };
    rig.channel->drainsInstantly = true;
    rig.Send(NoiseFrame(64, 64));
    EXPECT_EQ(rig.channel->messages.size(), 1u);  // the header; the batch would pass 64 KiB
    EXPECT_EQ(rig.sender->PumpPending(), 70031);  // alone, whatever its size
    EXPECT_FALSE(rig.sender->HasPending());
    EXPECT_TRUE(rig.ReadStream().Ok());
}

TEST_F(TileStreamBackpressureTest, OnePumpMovesAtMost64KiB) {
    SenderRig rig;
    rig.codec.jpegSize = [](int, int, int) { return size_t{30000}; };
    rig.channel->drainsInstantly = true;
    rig.Send(NoiseFrame(256, 64));  // four batches of one tile, two fragments each
    std::vector<size_t> pumpEnds{rig.channel->messages.size()};
    while (rig.sender->HasPending()) {
        ASSERT_GT(rig.sender->PumpPending(), 0);
        pumpEnds.push_back(rig.channel->messages.size());
    }
    ASSERT_GE(pumpEnds.size(), 2u);
    const auto& messages = rig.channel->messages;
    size_t begin = 0;
    for (size_t p = 0; p < pumpEnds.size(); ++p) {
        size_t bytes = 0;
        for (size_t i = begin; i < pumpEnds[p]; ++i) bytes += messages[i].size();
        EXPECT_LE(bytes, 65536u);
        if (p + 1 < pumpEnds.size()) {
            EXPECT_GT(bytes + messages[pumpEnds[p]].size(), 65536u) << "pump " << p;
        }
        begin = pumpEnds[p];
    }
    EXPECT_TRUE(rig.ReadStream().Ok());
}

TEST_F(TileStreamBackpressureTest, DrainEstimateFollowsTheChannel) {
    SenderRig rig;
    const NoiseFrame frame(128, 64);
    SendKeyframe(rig, frame);  // the first sample: an idle channel
    struct Step {
        int64_t advanceMs;
        uint64_t written;  // bytes the channel wrote since the step before
        uint64_t queued;
        bool dropped;
        int64_t kbps;  // the estimate at the drop, when dropped
        const char* why;
    };
    // kbps is the figure at the drop: the estimate, or the estimate without
    // its probing upwards when that is lower.
    const Step steps[] = {
        {500, 0, 100000, true, 12000, "the last sample saw no backlog: the starting estimate"},
        {500, 100000, 100000, true, 6800, "200000 B/s while backlogged: halfway there"},
        {249, 10000, 100000, true, 6800, "too soon after the last sample"},
        {1, 0, 100000, true, 3560, "10000 B in 250 ms: halfway to 40000 B/s"},
        {250, 0, 100000, true, 1780, "nothing written while backlogged: halved"},
        {250, 50000, 0, false, 0, "the backlog emptied at 200000 B/s: the estimate max(200000, 1.25 x 222500)"},
        {100, 0, 100000, true, 1780, "without the probe upwards the link is still at 222500 B/s"},
        {150, 0, 100000, true, 1780, "the last sample saw no backlog: unchanged"},
        {250, 4000000, 0, false, 0, "emptied at 16 MB/s: the estimate capped at 8000000, measured 16000000"},
        {100, 0, 100000, true, 64000, "8000000 B/s, above the ladder's best row"},
        {150, 0, 100000, true, 64000, "no backlog at the last sample"},
        {250, 0, 0, false, 0, "emptied with nothing written: unchanged"},
        {100, 0, 100000, true, 64000, "8000000 B/s"},
        {150, 0, 100000, true, 64000, "no backlog at the last sample"},
        {250, 0, 100000, true, 32000, "nothing written while backlogged: the estimate halved to 4000000, measured 8000000"},
        {100, 0, 0, false, 0, "a look between samples finds the channel empty"},
        {150, 800000, 100000, true, 40000,
         "backlogged at both samples, but the link emptied it between them: 3200000 B/s, the estimate 5000000"},
        {250, 0, 0, false, 0, "emptied with nothing written: unchanged"},
        {250, 0, 100000, true, 40000, "no backlog at the last sample"},
        {250, 8000000, 0, false, 0, "emptied at 32 MB/s: both at the ceiling"},
        {100, 0, 100000, true, 64000, "8000000 B/s"},
        {150, 0, 100000, true, 64000, "no backlog at the last sample"},
        {250, 400000, 0, false, 0, "emptied after 1600000 B/s, below 0.8 of the estimate: unchanged"},
        {100, 0, 100000, true, 64000, "8000000 B/s"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        Advance(step.advanceMs - 1);
        rig.channel->sent += step.written;
        EXPECT_EQ(Dropped(rig, frame, step.queued), step.dropped);
        if (step.dropped) {
            EXPECT_EQ(rig.sender->LastDropKbps(), step.kbps);
        }
    }
    EXPECT_TRUE(rig.ReadStream().Ok());
}

TEST_F(TileStreamBackpressureTest, LinkThatWaitsForTheSenderIsNeverTakenForACongestedOne) {
    // A link that writes everything at once: the sender's own pump, not the
    // link, is what holds large frames back. The frames dropped meanwhile
    // are counted but reported as no congestion, and the estimate climbs
    // above anything the session asks for.
    SenderRig rig;
    rig.channel->drainsInstantly = true;
    NoiseFrame frame(2048, 512);  // 256 tiles of 1000 bytes: more than four pumps move
    ::testing::internal::CaptureStdout();
    // Three seconds of a busy screen: a frame every 30 ms, pumps every 10 ms
    // between them, as the capture loop paces itself.
    for (uint32_t slice = 1; slice <= 300; ++slice) {
        Advance(10);
        if (slice % 3 == 0) {
            frame.Repaint(0, 0, 2048, 512, slice);
            rig.Send(frame);
        } else {
            rig.sender->PumpPending();
        }
    }
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[tiles] backpressure: 10 frames dropped"));
    EXPECT_EQ(rig.sender->LastDropTick(), 0u);

    // Once the link does fall behind, its drop reports the estimate.
    rig.channel->drainsInstantly = false;
    frame.Repaint(0, 0, 64, 64, 99);
    rig.DrainAll();
    EXPECT_TRUE(Dropped(rig, frame, 100000));
    EXPECT_GT(rig.sender->LastDropKbps(), RateAboveTheLadderKbps);
    EXPECT_TRUE(rig.ReadStream().Ok());
}

TEST_F(TileStreamBackpressureTest, StalledChannelHalvesTheEstimateDownToTheSmallestBudget) {
    SenderRig rig;
    const NoiseFrame frame(128, 64);
    SendKeyframe(rig, frame);
    struct Row {
        int64_t kbps;
        uint64_t budget;  // 150 ms of the estimate within 8192 .. 65536
    };
    const Row rows[] = {{12000, 65536}, {6000, 65536}, {3000, 56250}, {1500, 28125},
                        {750, 14062},   {436, 8192},   {436, 8192}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kbps);
        Advance(250);
        ASSERT_TRUE(Dropped(rig, frame, 100000));
        EXPECT_EQ(rig.sender->LastDropKbps(), row.kbps);
        // Probes within 250 ms of the sample leave the estimate alone.
        EXPECT_FALSE(Dropped(rig, frame, row.budget));
        EXPECT_TRUE(Dropped(rig, frame, row.budget + 1));
    }
    EXPECT_TRUE(rig.ReadStream().Ok());
}

TEST_F(TileStreamBackpressureTest, WebpOnlyBelow700KiBPerSecondAndNotWhenOverloaded) {
    struct Case {
        uint64_t writtenInOneSecond;  // takes the estimate from 750000 to 375000 + half of it
        bool overloaded;
        bool webp;
    };
    for (const Case c : {Case{683600, false, false}, Case{683598, false, true}, Case{683598, true, false}}) {
        SCOPED_TRACE(std::to_string(c.writtenInOneSecond) + (c.overloaded ? " overloaded" : ""));
        SenderRig rig;
        NoiseFrame frame(128, 64);
        SendKeyframe(rig, frame);
        EXPECT_FALSE(rig.sender->UsesWebp());  // the starting estimate is 1500000
        Advance(249);
        ASSERT_TRUE(Dropped(rig, frame, 100000));
        Advance(249);
        ASSERT_TRUE(Dropped(rig, frame, 100000));
        ASSERT_EQ(rig.sender->LastDropKbps(), 6000);

        rig.sender->SetOverloaded(c.overloaded);
        rig.channel->sent += c.writtenInOneSecond;
        Advance(999);
        frame.Repaint(0, 0, 64, 64, 7);
        // Still a byte in the channel, so the estimate moves, but well within
        // the budget, so the frame goes out.
        EXPECT_FALSE(Dropped(rig, frame, 1));
        EXPECT_EQ(rig.sender->UsesWebp(), c.webp);
        EXPECT_EQ(rig.codec.Qualities('W').empty(), !c.webp);

        TileStreamReader reader = rig.ReadStream();
        ASSERT_TRUE(reader.Ok()) << reader.Error();
        ASSERT_EQ(reader.Frames().size(), 2u);
        EXPECT_EQ(reader.Frames()[1].tiles[0].kind,
                  static_cast<uint8_t>(c.webp ? TileKind::Webp : TileKind::Jpeg));
    }
}

}  // namespace
}  // namespace ksv::agent
