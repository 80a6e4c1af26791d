// The frame that is streamed: the captured frame at the stream size that the
// viewer's viewport and preset choose, gray when asked. It scales into a
// scratch buffer kept from frame to frame and skips the scaling when the
// captured frame did not change.
#include <span>

#include "capture/frame_scaling.h"
#include "capture/stream_size.h"
#include "common/logger.h"
#include "session/agent_session.h"

namespace ksv::agent {

CapturedFrame AgentSession::PrepareStreamFrame(const CapturedFrame& captured) {
    const StreamSize size =
        ComputeStreamSize(captured.width, captured.height, viewportWidth, viewportHeight, preset);
    const bool gray = grayscale != 0;
    if (size.width == captured.width && size.height == captured.height && !gray) {
        // The next prepared frame is computed afresh.
        scaledValid = false;
        return captured;
    }

    const size_t bytes = static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * 4;
    if (scaledFrame.size() != bytes || scaledWidth != size.width || scaledHeight != size.height) {
        scaledFrame.resize(bytes);
        scaledWidth = size.width;
        scaledHeight = size.height;
        scaledValid = false;
    }
    if (scaledGray != gray) {
        scaledGray = gray;
        scaledValid = false;
    }
    if (!captured.unchanged || !scaledValid) {
        const std::span<const uint8_t> source(captured.pixels, captured.pixels ? captured.size : 0);
        if (!ScaleFrame(source, captured.width, captured.height, scaledFrame, size.width, size.height, gray)) {
            // Streamed at its own size this time; the next frame tries again.
            scaledValid = false;
            return captured;
        }
        scaledValid = true;
    }

    if (size.width != lastLoggedWidth) {
        lastLoggedWidth = size.width;
        if (viewerLogLimits.streamSize.Admit()) {
            Logger::Instance().Info("[session] streaming %dx%d from %dx%d (preset=%s%s, viewport=%dx%d)", size.width,
                                    size.height, captured.width, captured.height, QualityPresetName(preset),
                                    gray ? ", grayscale" : "", viewportWidth, viewportHeight);
        }
    }

    CapturedFrame view;
    view.width = size.width;
    view.height = size.height;
    view.pixels = scaledFrame.data();
    view.size = bytes;
    view.unchanged = captured.unchanged;
    return view;
}

}  // namespace ksv::agent
