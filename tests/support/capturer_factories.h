#pragma once
// The real capturers as factories for a shared capturer; a failure to create
// one gives null, as it does for the agent.
#include <memory>
#include <string>

#include "capture/dxgi_screen_capturer.h"
#include "capture/gdi_screen_capturer.h"

namespace ksv::test_support {

inline std::unique_ptr<agent::ScreenCapturer> MakeDxgiCapturer(int monitor) {
    std::string error;
    return agent::CreateDxgiCapturer(monitor, error);
}

inline std::unique_ptr<agent::ScreenCapturer> MakeGdiCapturer(int monitor) {
    std::string error;
    return agent::CreateGdiCapturer(monitor, error);
}

}  // namespace ksv::test_support
