#include "capture/stream_size.h"

#include <algorithm>
#include <cmath>

namespace ksv::agent {
namespace {

// Scales move in sixteenths, so a viewport that changes by a few pixels does
// not change the stream size (and with it the tile grid) every time.
constexpr double kScaleSteps = 16.0;
constexpr double kScaleQuantum = 0.0625;
// Below a third of the captured size the picture stops being readable.
constexpr double kLowestScale = 0.3333333333333333;
// Sources that a scale would take below this width are kept near it instead.
constexpr double kSmallestPreferredWidth = 640.0;
constexpr int kSmallestSide = 2;

double PresetFactor(QualityPreset preset) {
    switch (preset) {
        case QualityPreset::Balanced: return 0.875;
        case QualityPreset::DataSaver: return 0.75;
        default: return 1.0;
    }
}

// Rounded, truncated to int, made even (743 becomes 742), at least 2.
int EvenSide(double scaled) {
    const int side = static_cast<int>(RoundHalfEven(scaled)) & ~1;
    return std::max(side, kSmallestSide);
}

}  // namespace

double RoundHalfEven(double value) {
    const double floorValue = std::floor(value);
    const double fraction = value - floorValue;
    if (fraction > 0.5) return floorValue + 1.0;
    if (fraction < 0.5) return floorValue;
    return std::fmod(floorValue, 2.0) == 0.0 ? floorValue : floorValue + 1.0;
}

StreamSize ComputeStreamSize(int srcWidth, int srcHeight, int maxWidth, int maxHeight,
                             QualityPreset preset) {
    if (srcWidth < 1 || srcHeight < 1) return {srcWidth, srcHeight};

    double scale = 1.0;
    if (maxWidth > 0 && maxHeight > 0) {
        scale = std::min({static_cast<double>(maxHeight) / srcHeight,
                          static_cast<double>(maxWidth) / srcWidth, 1.0});
    }
    scale *= PresetFactor(preset);
    // Clamped before quantising, so the smallest quantised scale is 5/16, and
    // the rounding may make the stream slightly larger than the viewport.
    scale = std::clamp(scale, kLowestScale, 1.0);
    scale = RoundHalfEven(scale * kScaleSteps) * kScaleQuantum;
    if (scale * srcWidth < kSmallestPreferredWidth) {
        scale = std::min(kSmallestPreferredWidth / srcWidth, 1.0);
    }

    // The scale is at most 1, so both sides fit in int.
    const int width = EvenSide(srcWidth * scale);
    const int height = EvenSide(srcHeight * scale);
    if (width < srcWidth && height < srcHeight) return {width, height};
    return {srcWidth, srcHeight};
}

}  // namespace ksv::agent
