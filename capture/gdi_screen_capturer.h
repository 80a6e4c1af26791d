// The full-frame capturer: copies the whole captured area from the screen
// into its capture buffer on every capture and tells a still screen by
// comparing the image with its previous copy. The fallback when Desktop
// Duplication is not available.
#pragma once

#include <memory>
#include <string>

#include "capture/screen_capturer.h"

namespace ksv::agent {

// A full-frame capturer of monitor index monitor; any index that does not
// exist (and -1) captures the whole virtual screen. Null with the reason in
// error when the capture buffer cannot be made.
std::unique_ptr<ScreenCapturer> CreateGdiCapturer(int monitor, std::string& error);

}  // namespace ksv::agent
