// When the capture loop sends a heartbeat on the tile channel. Three rules,
// all here:
// - liveness: one heartbeat announces the stream, at the first successful
//   capture that finds the channel open;
// - keepalive: once a frame went out, the channel hears from the agent at
//   least every second (a frame, or a heartbeat when the frame brought
//   nothing);
// - while captures fail, the keepalive goes on for the failure run's first
//   10 seconds only.
//
// Times are loop milliseconds (see loop_clock.h).
#pragma once

#include <cstdint>

namespace ksv::agent {

class ChannelHeartbeats {
public:
    // The liveness heartbeat is due now; true once, the first time the
    // channel is found open.
    bool TakeLiveness(bool channelOpen);
    // A frame went out before, and nothing for a second since.
    bool KeepaliveDue(int64_t now) const;
    // During a failure run that has lasted failingForMs: the keepalive is
    // due and the run is still young.
    bool DueWhileFailing(int64_t now, int64_t failingForMs) const;
    // A frame with tiles went out at now.
    void FrameSent(int64_t now);
    // A keepalive heartbeat went out at now.
    void HeartbeatSent(int64_t now) { lastSend_ = now; }
    bool AnyFrameSent() const { return anyFrameSent_; }

private:
    bool livenessPending_ = true;
    bool anyFrameSent_ = false;
    int64_t lastSend_ = 0;
};

}  // namespace ksv::agent
