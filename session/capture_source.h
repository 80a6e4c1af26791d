// The capture loop's handle on the shared capturer of the monitor it
// streams. It opens the monitor, follows the viewer's selection to another
// one, and keeps the input injector's rectangle on what is captured.
#pragma once

#include <cstdint>
#include <memory>

#include "capture/screen_capturer.h"

namespace ksv::agent {

class InputInjector;
class LogRateLimiter;

class CaptureSource {
public:
    // switchLines: a viewer chooses how often the monitor switches, so its
    // lines are kept to a few a second.
    CaptureSource(InputInjector& injector, LogRateLimiter& switchLines)
        : injector_(injector), switchLines_(switchLines) {}

    // The first capturer, for monitor; false when none could be made.
    bool Open(int32_t monitor);
    // Releases the handle.
    void Close() { capturer_.reset(); }

    ScreenCapturer& Capturer() { return *capturer_; }
    // The monitor last opened, as asked for.
    int32_t OpenedMonitor() const { return openedMonitor_; }
    // The monitor the capturer reports: -1 for all displays, also when the
    // one asked for does not exist.
    int32_t CapturedMonitor() const { return capturedMonitor_; }

    // To the monitor the viewer selected: true when it opened, and the
    // switch is logged; otherwise the current capturer stays.
    bool SwitchTo(int32_t monitor);
    // After a reattach: a new real capturer for the monitor in use when
    // requested is that one, else the requested monitor when it opens. The
    // injector follows the bounds.
    void Rebuild(int32_t requested);
    // The way back from the full-frame path: the monitor's real capturer
    // made again on Desktop Duplication only. True when that worked; the
    // injector then follows the bounds.
    bool RebuildOnDuplication();
    // The capturer is on Desktop Duplication.
    bool OnDuplication() const { return capturer_->IsDesktopDuplication(); }
    // Desktop Duplication worked on the opened monitor at some time.
    bool DuplicationWorkedBefore() const;

private:
    // The injector follows the capturer's bounds.
    void UpdateInputRect();

    InputInjector& injector_;
    LogRateLimiter& switchLines_;
    std::unique_ptr<ScreenCapturer> capturer_;
    int32_t openedMonitor_ = -1;
    int32_t capturedMonitor_ = -1;
};

}  // namespace ksv::agent
