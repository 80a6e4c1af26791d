// How the capture loop gets its capture back. A run of failed captures
// reattaches the thread to the input desktop and rebuilds the capturer
// after 100 ms, then every 500 ms, and keeps the tile channel hearing from
// the agent for its first 10 seconds. A session that fell back to the
// full-frame path although Desktop Duplication worked before probes its way
// back at most every 20 seconds while the screen is still.
//
// Times are loop milliseconds (see loop_clock.h).
#pragma once

#include <cstdint>
#include <functional>

namespace ksv::agent {

class CaptureSource;
class LoopClock;

class CaptureRecovery {
public:
    // After the source opened its first capturer.
    CaptureRecovery(CaptureSource& source, const LoopClock& clock);

    // The source switched to another monitor at now.
    void MonitorSwitched(int64_t now);
    // Before each capture: tries Desktop Duplication again when it is due
    // (still: the screen has not changed for a second). Whether the
    // capturer is on Desktop Duplication; a recovered probe shows from the
    // next call on.
    bool ProbeDuplication(int64_t now, bool still);

    // A failed capture at now.
    void CaptureFailed(int64_t now);
    // The failure run is young enough for keepalive heartbeats.
    bool FailureKeepsChannelAlive(int64_t now) const;
    // The run's next reattach is due.
    bool ReattachDue(int64_t now) const;
    // Reattaches to the input desktop and rebuilds the capturer, for the
    // monitor the viewer asks for once the thread is attached again.
    void Reattach(const std::function<int32_t()>& requestedMonitor);
    // A successful capture ends the failure run.
    void CaptureSucceeded();

private:
    CaptureSource& source_;
    const LoopClock& clock_;
    // Whether a return from the full-frame path is worth trying.
    bool duplicationPossible_ = false;
    int64_t lastProbe_ = 0;
    int failedFrames_ = 0;
    int64_t failureStart_ = -1;
    int64_t lastReattach_ = 0;
    int reattachAttempts_ = 0;
};

}  // namespace ksv::agent
