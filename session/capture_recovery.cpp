#include "session/capture_recovery.h"

#include "capture/desktop_attachment.h"
#include "common/logger.h"
#include "session/capture_source.h"
#include "session/loop_clock.h"

namespace ksv::agent {
namespace {

constexpr int64_t kFirstReattachMs = 100;
constexpr int64_t kNextReattachMs = 500;
constexpr int64_t kProbeIntervalMs = 20000;

}  // namespace

CaptureRecovery::CaptureRecovery(CaptureSource& source, const LoopClock& clock)
    : source_(source), clock_(clock), duplicationPossible_(source.OnDuplication() || source.DuplicationWorkedBefore()) {}

void CaptureRecovery::MonitorSwitched(int64_t now) {
    duplicationPossible_ = source_.OnDuplication() || source_.DuplicationWorkedBefore();
    lastProbe_ = now;
}

bool CaptureRecovery::ProbeDue(int64_t now, bool still) const {
    return duplicationPossible_ && still && now - lastProbe_ >= kProbeIntervalMs && !source_.OnDuplication();
}

void CaptureRecovery::Probe(int64_t now) {
    lastProbe_ = now;
    if (source_.RebuildOnDuplication()) {
        Logger::Instance().Info("[session] Desktop Duplication recovered; back off the GDI full-frame path");
    }
}

void CaptureRecovery::CaptureFailed(int64_t now) {
    ++failedFrames_;
    if (failureStart_ < 0) {
        failureStart_ = now;
        lastReattach_ = failureStart_;
    }
}

bool CaptureRecovery::ReattachDue(int64_t now) const {
    return now - lastReattach_ >= (reattachAttempts_ == 0 ? kFirstReattachMs : kNextReattachMs);
}

void CaptureRecovery::Reattach(int32_t requestedMonitor) {
    Logger& log = Logger::Instance();
    ++reattachAttempts_;
    log.Warn("[session] capture failing for %lld ms (%d frames, attempt %d); reattaching to the active input desktop",
             static_cast<long long>(clock_.Now() - failureStart_), failedFrames_, reattachAttempts_);
    DetachFromInputDesktop();
    if (!AttachToInputDesktop()) log.Warn("[session] input desktop reattach failed; capture will retry");
    source_.Rebuild(requestedMonitor);
    lastReattach_ = clock_.Now();
    failedFrames_ = 0;
}

void CaptureRecovery::CaptureSucceeded() {
    // Seen on Desktop Duplication: worth coming back to after a fall.
    if (!duplicationPossible_ && source_.OnDuplication()) duplicationPossible_ = true;
    failedFrames_ = 0;
    failureStart_ = -1;
    reattachAttempts_ = 0;
}

}  // namespace ksv::agent
