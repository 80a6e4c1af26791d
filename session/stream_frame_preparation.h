// The frame that is streamed: the captured frame at the stream size that the
// viewer's viewport and preset choose, gray when asked. It scales into a
// scratch buffer kept from frame to frame and skips the scaling when the
// captured frame did not change. Capture thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/screen_capturer.h"
#include "session/capture_settings.h"

namespace ksv::agent {

class LogRateLimiter;

class StreamFramePreparation {
public:
    // widthLines: a viewer chooses how often the stream size changes, so
    // its "[session] streaming" lines are kept to its kind's limit.
    explicit StreamFramePreparation(LogRateLimiter& widthLines) : widthLines_(widthLines) {}

    // The frame at the stream size of settings; its pixels stay valid until
    // the next call.
    CapturedFrame Prepare(const CapturedFrame& captured, const CaptureSettings& settings);

private:
    LogRateLimiter& widthLines_;
    std::vector<uint8_t> scaledFrame_;
    int32_t scaledWidth_ = 0;
    int32_t scaledHeight_ = 0;
    bool scaledGray_ = false;
    // The scratch holds the prepared form of the last captured frame.
    bool scaledValid_ = false;
    // The stream width of the last "[session] streaming" line.
    int32_t lastLoggedWidth_ = 0;
};

}  // namespace ksv::agent
