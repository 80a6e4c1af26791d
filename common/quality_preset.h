// The viewer's choice between picture quality and bandwidth. It sets the
// stream's scale factor, the lowest rung of the rate ladder and the range of
// tile qualities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ksv::agent {

// The numeric values feed the stream-size and ladder rules; any other value behaves
// as High.
enum class QualityPreset : int32_t {
    High = 0,
    Balanced = 1,
    DataSaver = 2,
};

// "balanced" and "datasaver" in any mix of ASCII letter cases; everything
// else, an absent name included, is High.
inline QualityPreset ParseQualityPreset(const std::optional<std::string>& name) {
    if (!name) return QualityPreset::High;
    std::string lower = *name;
    for (char& c : lower) {
        // ASCII letters only: bytes of other scripts stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "balanced") return QualityPreset::Balanced;
    if (lower == "datasaver") return QualityPreset::DataSaver;
    return QualityPreset::High;
}

// "High", "Balanced" or "DataSaver"; unknown values show as "High".
inline const char* QualityPresetName(QualityPreset preset) {
    switch (preset) {
        case QualityPreset::Balanced: return "Balanced";
        case QualityPreset::DataSaver: return "DataSaver";
        default: return "High";
    }
}

}  // namespace ksv::agent
