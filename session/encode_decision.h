// Which captured frames the capture loop encodes. A change goes out at once
// when the link is idle or when it starts a new run of changes; inside a
// busy run it waits until the run's oldest unsent change is 100 ms old, and
// the still frame after a run carries its last state. After a coarse frame
// the first still frame re-sends the coarse tiles at raised quality
// (settle); on a still screen with nothing else to do, photographic tiles
// are refined losslessly at most every 120 ms (refine). Once a frame went
// out, the tile channel hears from the agent at least every second.
//
// Times are loop milliseconds (see loop_clock.h).
#pragma once

#include <cstdint>

namespace ksv::agent {

class TileStreamSender;

struct EncodeChoice {
    bool encode = false;
    bool changed = false;
    bool repaint = false;
    // Re-send the last frame's coarse tiles at full quality.
    bool settle = false;
    // Re-send photographic tiles losslessly.
    bool refine = false;
    bool keepaliveDue = false;

    // A still screen's keyframe or settle pass goes out at raised quality,
    // for that frame only.
    bool Raised() const { return (repaint || settle) && !changed; }
};

class EncodeDecision {
public:
    // The screen has shown no change for a second.
    bool StillForASecond(int64_t now) const;
    // A frame went out before and nothing for a second since.
    bool KeepaliveDue(int64_t now) const;
    // A heartbeat went out at now in place of a frame.
    void HeartbeatSent(int64_t now) { lastSend_ = now; }
    // A failed capture: the screen no longer counts as still.
    void CaptureFailed() { idleSince_ = -1; }

    // One successful capture at t: changed when its frame differs from the
    // last one captured; repaint when the viewer asked for a keyframe.
    // Reads the sender's link state; call it after anything this iteration
    // sends past the queue.
    EncodeChoice Decide(int64_t t, bool changed, bool repaint, const TileStreamSender& sender);
    // The chosen frame reaches the encode step; the number that did so far.
    int FrameOffered() { return ++offeredFrames_; }
    // The encoded frame of the capture at t went out; coarse when some of
    // its tiles are coarse. The number of frames sent so far.
    int FrameSent(int64_t t, bool coarse);
    // The sender sent nothing for the chosen frame; encoded when it coded
    // the frame and found no tile changed.
    void NothingSent(bool encoded);

private:
    int64_t idleSince_ = -1;
    // A change was seen that no sent frame has carried yet.
    bool dirty_ = false;
    int64_t burstStart_ = -1;
    bool burstOld_ = false;
    bool previousChanged_ = false;
    // A coarse frame went out and was not settled yet.
    bool lossyPending_ = false;
    int64_t lastSend_ = 0;
    int framesSent_ = 0;
    bool refinedBefore_ = false;
    int64_t lastRefine_ = 0;
    int offeredFrames_ = 0;
};

}  // namespace ksv::agent
