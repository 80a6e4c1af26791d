#include "session/capture_recovery.h"

#include "capture/desktop_attachment.h"
#include "capture/dxgi_screen_capturer.h"
#include "capture/shared_screen_capturer.h"
#include "common/logger.h"
#include "session/capture_source.h"
#include "session/capturer_factories.h"
#include "session/loop_clock.h"

namespace ksv::agent {
namespace {

constexpr int64_t kFailureHeartbeatMs = 10000;
constexpr int64_t kFirstReattachMs = 100;
constexpr int64_t kNextReattachMs = 500;
constexpr int64_t kProbeIntervalMs = 20000;

}  // namespace

CaptureRecovery::CaptureRecovery(CaptureSource& source, const LoopClock& clock)
    : source_(source),
      clock_(clock),
      duplicationPossible_(source.Capturer().IsDesktopDuplication() ||
                           DesktopDuplicationWorkedOn(source.OpenedMonitor())) {}

void CaptureRecovery::MonitorSwitched(int64_t now) {
    duplicationPossible_ =
        source_.Capturer().IsDesktopDuplication() || DesktopDuplicationWorkedOn(source_.OpenedMonitor());
    lastProbe_ = now;
}

bool CaptureRecovery::ProbeDuplication(int64_t now, bool still) {
    const bool duplicating = source_.Capturer().IsDesktopDuplication();
    if (duplicating) duplicationPossible_ = true;
    if (duplicationPossible_ && !duplicating && still && now - lastProbe_ >= kProbeIntervalMs) {
        lastProbe_ = now;
        if (SharedScreenCapturer::Rebuild(source_.OpenedMonitor(), TryDesktopDuplication)) {
            source_.UpdateInputRect();
            Logger::Instance().Info("[session] Desktop Duplication recovered; back off the GDI full-frame path");
        }
    }
    return duplicating;
}

void CaptureRecovery::CaptureFailed(int64_t now) {
    ++failedFrames_;
    if (failureStart_ < 0) {
        failureStart_ = now;
        lastReattach_ = failureStart_;
    }
}

bool CaptureRecovery::FailureKeepsChannelAlive(int64_t now) const { return now - failureStart_ < kFailureHeartbeatMs; }

bool CaptureRecovery::ReattachDue(int64_t now) const {
    return now - lastReattach_ >= (reattachAttempts_ == 0 ? kFirstReattachMs : kNextReattachMs);
}

void CaptureRecovery::Reattach(const std::function<int32_t()>& requestedMonitor) {
    Logger& log = Logger::Instance();
    ++reattachAttempts_;
    log.Warn("[session] capture failing for %lld ms (%d frames, attempt %d); reattaching to the active input desktop",
             static_cast<long long>(clock_.Now() - failureStart_), failedFrames_, reattachAttempts_);
    DetachFromInputDesktop();
    if (!AttachToInputDesktop()) log.Warn("[session] input desktop reattach failed; capture will retry");
    source_.Rebuild(requestedMonitor());
    lastReattach_ = clock_.Now();
    failedFrames_ = 0;
}

void CaptureRecovery::CaptureSucceeded() {
    failedFrames_ = 0;
    failureStart_ = -1;
    reattachAttempts_ = 0;
}

}  // namespace ksv::agent
