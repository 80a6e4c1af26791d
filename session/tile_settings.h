// The tile coder's quality settings for a target rate and preset.
#pragma once

#include <cstdint>

#include "common/quality_preset.h"

namespace ksv::agent {

struct TileSettings {
    int32_t tileQ = 0;
    int32_t paletteColors = 0;
    // In bits per pixel.
    int32_t losslessBudget = 0;

    friend bool operator==(const TileSettings&, const TileSettings&) = default;
};

// targetKbps is the ladder's row after the caps.
TileSettings ChooseTileSettings(int targetKbps, QualityPreset preset);

}  // namespace ksv::agent
