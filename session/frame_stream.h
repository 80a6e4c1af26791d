// What the capture loop needs of the tile stream, and no more: the queue it
// pumps between frames, the link's state that its decisions read, the
// heartbeat, and one frame sent with the one request its decision makes.
// The session's tile sender stands behind it (sender_frame_stream.h); tests
// put a recording stand-in there.
#pragma once

#include <cstdint>

#include "session/capture_settings.h"

namespace ksv::agent {

struct CapturedFrame;
class LogRateLimiter;

// Messages encoded but not yet handed to the channel.
class PendingQueue {
public:
    virtual ~PendingQueue() = default;
    virtual bool HasPending() const = 0;
    // Moves queued messages on as far as the channel allows.
    virtual void PumpPending() = 0;
};

// The link as an encode decision sees it.
struct LinkState {
    bool open = false;
    // Nothing queued here and nothing waiting in the channel.
    bool idle = false;
    // Photographic tiles on the viewer's side can be refined losslessly.
    bool refinable = false;
};

// The one request that goes with a frame.
enum class FrameRequest { None, Keyframe, CoarseRefine, LosslessRefine };

struct FrameOrder {
    FrameRequest request = FrameRequest::None;
    // Coded at max(tileQ, kRaisedQuality) for this frame only.
    bool raised = false;
    // When given, admits the log line of the keyframe this frame asks for
    // or that its new size forces: the viewer's request that caused it is
    // kept to its kind's line limit.
    LogRateLimiter* keyframeLines = nullptr;
};

inline constexpr int32_t kRaisedQuality = 85;

struct SentFrame {
    // Payload bytes; 0 when nothing went out.
    int64_t bytes = 0;
    // Some tiles went at the coarse quality.
    bool coarse = false;
    // The frame was coded (also when that found no changed tile), not dropped.
    bool encoded = false;
};

class FrameStream : public PendingQueue {
public:
    virtual bool IsOpen() const = 0;
    virtual LinkState Link() const = 0;
    // Past the queue, at once.
    virtual void SendHeartbeat() = 0;
    // Codes frame with the coder settings of this iteration's snapshot and
    // the order's request.
    virtual SentFrame Send(const CapturedFrame& frame, const FrameOrder& order, const CoderSettings& coder) = 0;
};

}  // namespace ksv::agent
