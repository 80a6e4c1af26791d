#include "session/channel_heartbeats.h"

namespace ksv::agent {
namespace {

constexpr int64_t kKeepaliveMs = 1000;
constexpr int64_t kFailureKeepaliveMs = 10000;

}  // namespace

bool ChannelHeartbeats::TakeLiveness(bool channelOpen) {
    if (!channelOpen || !livenessPending_) return false;
    livenessPending_ = false;
    return true;
}

bool ChannelHeartbeats::KeepaliveDue(int64_t now) const { return anyFrameSent_ && now - lastSend_ >= kKeepaliveMs; }

bool ChannelHeartbeats::DueWhileFailing(int64_t now, int64_t failingForMs) const {
    return failingForMs < kFailureKeepaliveMs && KeepaliveDue(now);
}

void ChannelHeartbeats::FrameSent(int64_t now) {
    anyFrameSent_ = true;
    lastSend_ = now;
}

}  // namespace ksv::agent
