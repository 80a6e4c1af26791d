// The two capturer factories that the capture loop hands to the shared
// capturer registry. Both run on the capture thread, inside the registry
// lock.
#pragma once

#include <memory>

#include "capture/screen_capturer.h"

namespace ksv::agent {

// Desktop Duplication when it starts on the monitor, else the full-frame
// capturer (logging why duplication was not used); null when neither can
// be made.
std::unique_ptr<ScreenCapturer> CreateCapturerWithFallback(int monitor);

// Desktop Duplication only: the recovery probe while the loop runs on the
// full-frame path. Null, with a log line, while it is still unavailable.
std::unique_ptr<ScreenCapturer> TryDesktopDuplication(int monitor);

}  // namespace ksv::agent
