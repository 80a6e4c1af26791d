// How the capture loop gets its capture back. A run of failed captures
// reattaches the thread to the input desktop and rebuilds the capturer
// after 100 ms, then every 500 ms. A session that fell back to the
// full-frame path although Desktop Duplication worked before probes its way
// back at most every 20 seconds while the screen is still. Every rebuild
// goes through the capture source, which keeps the injector on the bounds.
//
// Times are loop milliseconds (see loop_clock.h).
#pragma once

#include <cstdint>

namespace ksv::agent {

class CaptureSource;
class LoopClock;

class CaptureRecovery {
public:
    // After the source opened its first capturer.
    CaptureRecovery(CaptureSource& source, const LoopClock& clock);

    // The source switched to another monitor at now.
    void MonitorSwitched(int64_t now);
    // A probe for Desktop Duplication is due at now (still: the screen has
    // not changed for a second). Changes nothing.
    bool ProbeDue(int64_t now, bool still) const;
    // Tries Desktop Duplication again; the capturer shows whether it came
    // back from its next capture on.
    void Probe(int64_t now);

    // A failed capture at now.
    void CaptureFailed(int64_t now);
    // How long the current failure run has lasted at now; 0 outside one.
    int64_t FailingForMs(int64_t now) const { return failureStart_ < 0 ? 0 : now - failureStart_; }
    // The run's next reattach is due.
    bool ReattachDue(int64_t now) const;
    // Reattaches to the input desktop and rebuilds the capturer, for the
    // monitor the viewer asks for.
    void Reattach(int32_t requestedMonitor);
    // A successful capture ends the failure run, and one on Desktop
    // Duplication makes a later return to it worth trying.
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
