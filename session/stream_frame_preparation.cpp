#include "session/stream_frame_preparation.h"

#include <span>

#include "capture/frame_scaling.h"
#include "capture/stream_size.h"
#include "common/log_rate_limiter.h"
#include "common/logger.h"

namespace ksv::agent {

CapturedFrame StreamFramePreparation::Prepare(const CapturedFrame& captured, const CaptureSettings& settings) {
    const StreamSize size = ComputeStreamSize(captured.width, captured.height, settings.viewportWidth,
                                              settings.viewportHeight, settings.preset);
    const bool gray = settings.coder.gray;
    if (size.width == captured.width && size.height == captured.height && !gray) {
        // The next prepared frame is computed afresh.
        scaledValid_ = false;
        return captured;
    }

    const size_t bytes = static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * 4;
    if (scaledFrame_.size() != bytes || scaledWidth_ != size.width || scaledHeight_ != size.height) {
        scaledFrame_.resize(bytes);
        scaledWidth_ = size.width;
        scaledHeight_ = size.height;
        scaledValid_ = false;
    }
    if (scaledGray_ != gray) {
        scaledGray_ = gray;
        scaledValid_ = false;
    }
    if (!captured.unchanged || !scaledValid_) {
        const std::span<const uint8_t> source(captured.pixels, captured.pixels ? captured.size : 0);
        if (!ScaleFrame(source, captured.width, captured.height, scaledFrame_, size.width, size.height, gray)) {
            // Streamed at its own size this time; the next frame tries again.
            scaledValid_ = false;
            return captured;
        }
        scaledValid_ = true;
    }

    if (size.width != lastLoggedWidth_) {
        lastLoggedWidth_ = size.width;
        if (widthLines_.Admit()) {
            Logger::Instance().Info("[session] streaming %dx%d from %dx%d (preset=%s%s, viewport=%dx%d)", size.width,
                                    size.height, captured.width, captured.height, QualityPresetName(settings.preset),
                                    gray ? ", grayscale" : "", settings.viewportWidth, settings.viewportHeight);
        }
    }

    CapturedFrame view;
    view.width = size.width;
    view.height = size.height;
    view.pixels = scaledFrame_.data();
    view.size = bytes;
    view.unchanged = captured.unchanged;
    return view;
}

}  // namespace ksv::agent
