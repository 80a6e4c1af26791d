// The session's settings as one capture-loop iteration uses them: read once,
// under the settings lock, at the start of the iteration, so that a change
// the control handler makes meanwhile is in force from the next iteration
// on and never splits one frame's preparation from its coding.
#pragma once

#include <cstdint>

#include "common/quality_preset.h"
#include "session/rate_ladder.h"
#include "session/tile_settings.h"

namespace ksv::agent {

// Why a keyframe was asked for from outside the capture loop: its log line
// counts under the limit of the viewer's message that caused it.
enum class RepaintCause : int32_t { None = 0, ViewerRequest = 1, QualityReport = 2 };

// How the tile coder codes the iteration's frame.
struct CoderSettings {
    TileSettings tiles;
    bool gray = false;
    // The producer was overloaded when the viewer's last report came: no
    // WebP and no lossless probe.
    bool overloaded = false;

    friend bool operator==(const CoderSettings&, const CoderSettings&) = default;
};

struct CaptureSettings {
    // The monitor the viewer asks for.
    int32_t monitor = -1;
    bool showCursor = false;
    // The ladder's row before the caps of relayed sessions and GDI capture.
    RateTarget rate;
    bool relayed = false;
    // The stream size's inputs: 0 x 0 is no viewport limit.
    int32_t viewportWidth = 0;
    int32_t viewportHeight = 0;
    QualityPreset preset = QualityPreset::High;
    CoderSettings coder;
    // A keyframe asked for since the last snapshot. Taken with the settings,
    // so that the keyframe a settings change asks for is coded with them.
    RepaintCause repaint = RepaintCause::None;
};

}  // namespace ksv::agent
