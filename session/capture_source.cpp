#include "session/capture_source.h"

#include "capture/dxgi_screen_capturer.h"
#include "capture/shared_screen_capturer.h"
#include "common/log_rate_limiter.h"
#include "common/logger.h"
#include "session/capturer_factories.h"
#include "session/input_injector.h"

namespace ksv::agent {

bool CaptureSource::Open(int32_t monitor) {
    capturer_ = SharedScreenCapturer::Open(monitor, CreateCapturerWithFallback);
    if (!capturer_) return false;
    openedMonitor_ = monitor;
    UpdateInputRect();
    capturedMonitor_ = capturer_->MonitorIndex();
    return true;
}

bool CaptureSource::SwitchTo(int32_t monitor) {
    std::unique_ptr<ScreenCapturer> next = SharedScreenCapturer::Open(monitor, CreateCapturerWithFallback);
    if (!next) return false;
    capturer_ = std::move(next);
    UpdateInputRect();
    openedMonitor_ = monitor;
    capturedMonitor_ = capturer_->MonitorIndex();
    if (switchLines_.Admit()) {
        Logger::Instance().Info("[session] switched capture to monitor %d bounds=(%d,%d) %dx%d", capturedMonitor_,
                                capturer_->Left(), capturer_->Top(), capturer_->Width(), capturer_->Height());
    }
    return true;
}

void CaptureSource::Rebuild(int32_t requested) {
    if (requested == openedMonitor_) {
        SharedScreenCapturer::Rebuild(requested, CreateCapturerWithFallback);
    } else if (std::unique_ptr<ScreenCapturer> next = SharedScreenCapturer::Open(requested, CreateCapturerWithFallback)) {
        capturer_ = std::move(next);
        openedMonitor_ = requested;
    }
    capturedMonitor_ = capturer_->MonitorIndex();
    UpdateInputRect();
}

bool CaptureSource::RebuildOnDuplication() {
    if (!SharedScreenCapturer::Rebuild(openedMonitor_, TryDesktopDuplication)) return false;
    UpdateInputRect();
    return true;
}

bool CaptureSource::DuplicationWorkedBefore() const { return DesktopDuplicationWorkedOn(openedMonitor_); }

void CaptureSource::UpdateInputRect() {
    injector_.SetScreenRect(capturer_->Left(), capturer_->Top(), capturer_->Width(), capturer_->Height());
}

}  // namespace ksv::agent
