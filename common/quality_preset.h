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
QualityPreset ParseQualityPreset(const std::optional<std::string>& name);

// "High", "Balanced" or "DataSaver"; unknown values show as "High".
const char* QualityPresetName(QualityPreset preset);

}  // namespace ksv::agent
