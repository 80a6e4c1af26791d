// Which captured frames the capture loop encodes. A change goes out at once
// when the link is idle or when it starts a new run of changes; inside a
// busy run it waits until the run's oldest unsent change is 100 ms old, and
// the still frame after a run carries its last state. After a coarse frame
// the first still frame re-sends the coarse tiles at raised quality
// (settle); on a still screen with nothing else to do, photographic tiles
// are refined losslessly at most every 120 ms (refine). Until a frame went
// out, every capture is encoded; after that, a due keepalive
// (channel_heartbeats.h) is a reason to encode too.
//
// One call per successful capture decides, has the frame sent when it is
// chosen, and takes in what the stream did with it, so nothing can be told
// out of order.
//
// Times are loop milliseconds (see loop_clock.h).
#pragma once

#include <cstdint>
#include <utility>

#include "session/channel_heartbeats.h"
#include "session/frame_stream.h"

namespace ksv::agent {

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
    // The frame's order: its one request and whether it is raised.
    FrameOrder Order() const;
};

// One successful capture as decided and sent.
struct EncodeOutcome {
    EncodeChoice choice;
    // The frame reached the open stream.
    bool offered = false;
    SentFrame sent;
    // Nothing went out although the keepalive was due: a heartbeat goes in
    // the frame's place.
    bool heartbeatInstead = false;
    // This was the session's first frame that went out.
    bool firstFrame = false;
};

class EncodeDecision {
public:
    // The screen has shown no change for a second.
    bool StillForASecond(int64_t now) const;
    // A failed capture: the screen no longer counts as still.
    void CaptureFailed() { idleSince_ = -1; }

    // One successful capture at t: changed when its frame differs from the
    // last one captured; repaint when a keyframe was asked for; link as the
    // stream stands after anything this iteration sent past the queue.
    // send(choice) -> SentFrame codes and sends the frame; it is called
    // only for a chosen frame on an open link.
    template <typename Send>
    EncodeOutcome Decide(int64_t t, bool changed, bool repaint, const LinkState& link, ChannelHeartbeats& heartbeats,
                         Send&& send) {
        EncodeOutcome outcome;
        outcome.choice = Choose(t, changed, repaint, link, heartbeats);
        if (!outcome.choice.encode) return outcome;
        ++offeredFrames_;
        if (!link.open) return outcome;
        outcome.offered = true;
        outcome.sent = std::forward<Send>(send)(outcome.choice);
        Record(t, outcome, heartbeats);
        return outcome;
    }

    // Captures whose frame was chosen, for the first-frame line.
    int OfferedFrames() const { return offeredFrames_; }

private:
    EncodeChoice Choose(int64_t t, bool changed, bool repaint, const LinkState& link,
                        const ChannelHeartbeats& heartbeats);
    void Record(int64_t t, EncodeOutcome& outcome, ChannelHeartbeats& heartbeats);

    int64_t idleSince_ = -1;
    // A change was seen that no sent frame has carried yet.
    bool dirty_ = false;
    int64_t burstStart_ = -1;
    bool burstOld_ = false;
    bool previousChanged_ = false;
    // A coarse frame went out and was not settled yet.
    bool lossyPending_ = false;
    bool refinedBefore_ = false;
    int64_t lastRefine_ = 0;
    int offeredFrames_ = 0;
};

}  // namespace ksv::agent
