#include "session/tile_settings.h"

#include <algorithm>

namespace ksv::agent {
namespace {

// At or below this rate every preset falls back to four-colour palettes and
// no lossless tiles, and may go lower in quality.
constexpr int kStarvedKbps = 600;

struct PresetQuality {
    int highQ;
    int lowQ;
    int starvedLowQ;
    int paletteColors;
    int losslessBudget;
};

PresetQuality QualityOf(QualityPreset preset) {
    switch (preset) {
        case QualityPreset::Balanced: return {80, 68, 50, 128, 3};
        case QualityPreset::DataSaver: return {72, 60, 45, 48, 2};
        default: return {90, 75, 55, 256, 3};
    }
}

int QualityForRate(int targetKbps) {
    if (targetKbps >= 8000) return 90;
    if (targetKbps >= 4000) return 80;
    if (targetKbps >= 1800) return 65;
    if (targetKbps >= 1000) return 55;
    return 42;
}

}  // namespace

TileSettings ChooseTileSettings(int targetKbps, QualityPreset preset) {
    const PresetQuality quality = QualityOf(preset);
    const bool starved = targetKbps <= kStarvedKbps;
    const int low = starved ? quality.starvedLowQ : quality.lowQ;
    TileSettings settings;
    settings.tileQ = std::max(std::min(QualityForRate(targetKbps), quality.highQ), low);
    settings.paletteColors = starved ? 4 : quality.paletteColors;
    settings.losslessBudget = starved ? 0 : quality.losslessBudget;
    return settings;
}

}  // namespace ksv::agent
