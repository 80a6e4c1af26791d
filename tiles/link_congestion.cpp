#include "tiles/link_congestion.h"

#include <algorithm>
#include <limits>

namespace ksv::agent {
namespace {

// The drain estimate starts at 12 Mbit/s and stays within its range. The
// floor is the rate at which 150 ms of drain is the smallest budget. The
// ceiling is twice the best rate the session's ladder asks for (32 Mbit/s):
// the estimate at a drop is the session's congestion figure, and a link that
// keeps up with the stream must be able to show that it does.
constexpr double kStartDrainEstimate = 1500000.0;
constexpr double kMaxDrainEstimate = 8000000.0;
constexpr double kMinDrainEstimate = 8192.0 / 0.15;
// The estimate rises only after an interval that carried at least this share
// of it.
constexpr double kProbeShare = 0.8;
// Drain samples are taken at least this far apart.
constexpr int64_t kSampleSpacingMs = 250;
// The channel may hold what drains in 150 ms, within these bounds.
constexpr double kBudgetWindowMs = 150.0;
constexpr double kMinBudget = 8192.0;
constexpr double kMaxBudget = 65536.0;
constexpr double kWebpDrainThreshold = 716800.0;  // 700 KiB/s

}  // namespace

int RecentCongestionKbps(uint64_t nowTick, uint64_t lastDropTick, int64_t lastDropKbps) {
    const int64_t sinceDrop = static_cast<int64_t>(nowTick - lastDropTick);
    if (sinceDrop > kCongestionWindowMs) return 0;
    return static_cast<int>(std::clamp<int64_t>(lastDropKbps, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

LinkCongestion::LinkCongestion() : drainEstimate_(kStartDrainEstimate) {}

bool LinkCongestion::FavoursWebp() const { return drainEstimate_ < kWebpDrainThreshold; }

void LinkCongestion::Look(uint64_t queued, uint64_t sent, bool messagesHeldBack, uint64_t nowTick) {
    // Every look counts: a channel found empty between two samples was not
    // what held the stream back for the whole of that interval.
    if (queued == 0) {
        channelSeenEmpty_ = true;
        if (messagesHeldBack) linkOutranSender_ = true;
    }
    const int64_t now = static_cast<int64_t>(nowTick);
    bool takeSample = true;
    if (sampleTick_ >= 0) {
        const int64_t dt = now - sampleTick_;
        const int64_t sentSigned = static_cast<int64_t>(sent);
        const int64_t sampleSigned = static_cast<int64_t>(sampleSentBytes_);
        if (dt < kSampleSpacingMs && sentSigned >= sampleSigned) {
            takeSample = false;
        } else if (dt > 0 && sentSigned >= sampleSigned) {
            const double rate = static_cast<double>(sentSigned - sampleSigned) * 1000.0 / static_cast<double>(dt);
            const bool wrote = sent > sampleSentBytes_;
            bool changed = false;
            if (sampleQueuedBytes_ > 0 && queued > 0 && !channelSeenEmpty_) {
                // Backlogged throughout: what left is what the link carries.
                measuredDrain_ = 0.5 * (measuredDrain_ < 0 ? drainEstimate_ : measuredDrain_) + 0.5 * rate;
                drainEstimate_ = 0.5 * drainEstimate_ + 0.5 * rate;
                changed = true;
            } else if (wrote && ((sampleQueuedBytes_ > 0 && channelSeenEmpty_) || linkOutranSender_) &&
                       rate >= kProbeShare * drainEstimate_) {
                // The backlog emptied, or the link waited while the sender
                // held messages back, after carrying about what the estimate
                // says: it may carry more. (Less than that, and the sender
                // ran out of data first, which tells nothing new.)
                drainEstimate_ = std::max(rate, 1.25 * drainEstimate_);
                measuredDrain_ = std::max(measuredDrain_, rate);
                changed = true;
            }
            if (changed) drainEstimate_ = std::clamp(drainEstimate_, kMinDrainEstimate, kMaxDrainEstimate);
        }
    }
    if (takeSample) {
        sampleTick_ = now;
        sampleQueuedBytes_ = queued;
        sampleSentBytes_ = sent;
        channelSeenEmpty_ = false;
        linkOutranSender_ = false;
    }
}

uint64_t LinkCongestion::Budget() const {
    const double budget = std::clamp(drainEstimate_ * kBudgetWindowMs / 1000.0, kMinBudget, kMaxBudget);
    return static_cast<uint64_t>(budget);
}

void LinkCongestion::DroppedWhileBehind(uint64_t nowTick) {
    // The estimate probes upwards by a quarter whenever the channel empties;
    // without those probes it is the better figure of what the link carries
    // when it is lower.
    const double figure = measuredDrain_ >= 0
                              ? std::max(std::min(drainEstimate_, measuredDrain_), kMinDrainEstimate)
                              : drainEstimate_;
    lastDropKbps_ = static_cast<int64_t>(figure * 8.0 / 1000.0);
    lastDropTick_ = nowTick;
}

}  // namespace ksv::agent
