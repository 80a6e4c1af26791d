// How fast the tile channel drains, as the tile sender sees it, and the
// congestion figure that the session's rate ladder follows.
//
// The drain estimate is sampled from the transport's byte counters at most
// every 250 ms: an interval in which the channel stayed backlogged measures
// the link, one in which the link emptied the channel or waited for the
// sender raises the estimate. The channel may hold what drains in 150 ms
// (the backlog budget), and the estimate decides whether photographic tiles
// try WebP (smaller, slower) before JPEG.
//
// A frame dropped because the link is behind records the link's rate at
// that moment; a quality report takes it as the link's congestion figure
// for as long as that drop is at most 3 seconds old. An older drop says
// nothing about the link of now.
#pragma once

#include <cstdint>

namespace ksv::agent {

// A drop at most this old still counts.
inline constexpr int64_t kCongestionWindowMs = 3000;

// lastDropKbps while nowTick - lastDropTick (a signed difference of
// millisecond ticks) is at most kCongestionWindowMs, else 0; kept within
// the range of an int.
int RecentCongestionKbps(uint64_t nowTick, uint64_t lastDropTick, int64_t lastDropKbps);

class LinkCongestion {
public:
    LinkCongestion();

    // One look at the channel, with its transport's queued and sent byte
    // counters, at nowTick (GetTickCount64); messagesHeldBack: the sender's
    // last pump left messages behind. Takes a drain sample when one is due
    // and moves the estimate by it.
    void Look(uint64_t queued, uint64_t sent, bool messagesHeldBack, uint64_t nowTick);
    // The backlog budget in bytes that the estimate allows.
    uint64_t Budget() const;
    // A frame was dropped at nowTick because the link is behind.
    void DroppedWhileBehind(uint64_t nowTick);

    // Bytes per second.
    double DrainEstimate() const { return drainEstimate_; }
    // Below this drain WebP's smaller tiles are worth its slower coding.
    bool FavoursWebp() const;
    // The tick of the last drop while behind, 0 before any.
    uint64_t LastDropTick() const { return lastDropTick_; }
    // The link's rate in kbit/s at that drop: the drain estimate, or the
    // estimate without its probing upwards when that is lower.
    int64_t LastDropKbps() const { return lastDropKbps_; }
    // The congestion figure at nowTick: LastDropKbps while that drop is
    // recent, else 0.
    int RecentKbps(uint64_t nowTick) const { return RecentCongestionKbps(nowTick, lastDropTick_, lastDropKbps_); }

private:
    double drainEstimate_;
    // The estimate without its probing upwards: from the first backlogged
    // interval on, smoothed towards each backlogged interval's rate like the
    // estimate, but raised only to the rate of an interval that emptied the
    // channel, never a quarter above it; -1 before any.
    double measuredDrain_ = -1;
    int64_t sampleTick_ = -1;
    uint64_t sampleSentBytes_ = 0;
    uint64_t sampleQueuedBytes_ = 0;
    // Since that sample: some look found the channel empty, and some found
    // it empty while messages that a pump had held back still waited.
    bool channelSeenEmpty_ = false;
    bool linkOutranSender_ = false;
    uint64_t lastDropTick_ = 0;
    int64_t lastDropKbps_ = 0;
};

}  // namespace ksv::agent
