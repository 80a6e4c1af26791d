#include "session/capturer_factories.h"

#include <string>

#include "capture/dxgi_screen_capturer.h"
#include "capture/gdi_screen_capturer.h"
#include "common/logger.h"

namespace ksv::agent {

std::unique_ptr<ScreenCapturer> CreateCapturerWithFallback(int monitor) {
    std::string error;
    if (std::unique_ptr<ScreenCapturer> duplication = CreateDxgiCapturer(monitor, error)) return duplication;
    Logger::Instance().Info("[session] DXGI Desktop Duplication unavailable (%s), falling back to GDI BitBlt",
                            error.c_str());
    // Why the full-frame capturer failed as well is not worth a line: the
    // caller reports that there is no capturer at all.
    std::string fullFrameError;
    return CreateGdiCapturer(monitor, fullFrameError);
}

std::unique_ptr<ScreenCapturer> TryDesktopDuplication(int monitor) {
    std::string error;
    std::unique_ptr<ScreenCapturer> duplication = CreateDxgiCapturer(monitor, error);
    if (!duplication) {
        Logger::Instance().Info("[session] Desktop Duplication still unavailable (%s); staying on GDI", error.c_str());
    }
    return duplication;
}

}  // namespace ksv::agent
