#include "common/quality_preset.h"

namespace ksv::agent {

QualityPreset ParseQualityPreset(const std::optional<std::string>& name) {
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

const char* QualityPresetName(QualityPreset preset) {
    switch (preset) {
        case QualityPreset::Balanced: return "Balanced";
        case QualityPreset::DataSaver: return "DataSaver";
        default: return "High";
    }
}

}  // namespace ksv::agent
