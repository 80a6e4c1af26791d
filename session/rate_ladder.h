// The session's quality controller: a fixed ladder of target rates that the
// viewer's quality reports move down quickly and up slowly, with caps for
// relayed sessions and GDI capture. Pure state and arithmetic: no clock, no
// threads; every rule counts reports.
#pragma once

#include <array>
#include <cstdint>

#include "common/quality_preset.h"

namespace ksv::agent {

struct RateTarget {
    int32_t kbps = 0;
    int32_t fps = 0;

    friend bool operator==(const RateTarget&, const RateTarget&) = default;
};

// Best first; the index is the ladder position, a higher index a lower rate.
inline constexpr std::array<RateTarget, 12> RateLadderRows = {{
    {32000, 60},
    {24000, 60},
    {16000, 60},
    {12000, 30},
    {8000, 30},
    {6000, 30},
    {4000, 24},
    {2500, 20},
    {1800, 15},
    {1000, 12},
    {600, 10},
    {300, 8},
}};

struct RateLadder {
    static constexpr int32_t kLowestRow = static_cast<int32_t>(RateLadderRows.size()) - 1;

    // Always within 0..kLowestRow; a session starts at 8000 kbps / 30 fps.
    int32_t row = 4;
    // Consecutive excellent reports towards one step up.
    int32_t upCount = 0;
    // Consecutive moderately bad reports.
    int32_t moderateCount = 0;
    // Consecutive excellent reports whose receive rate already reaches 1.5
    // times the next better row.
    int32_t boostCount = 0;
    // Stepped down since the last preset change: climbing is slow.
    bool downgraded = false;
    // The preset of the last report.
    QualityPreset preset = QualityPreset::High;
    // The row that the last overload step reached, -1 for none: no climbing
    // above it while set.
    int32_t floorRow = -1;
    // Reports without overload since floorRow was set.
    int32_t floorAge = 0;
    // Overloaded reports still to pass before the next overload step.
    int32_t overloadCooldown = 0;

    // One step per quality report. congestedKbps is the sender's drain rate
    // at its last dropped frame when that drop is recent, else 0: the ladder
    // falls at once to the best row that rate carries and climbs no higher
    // while it lasts, and the rest of the report (overload, loss, round
    // trip) is judged as usual. Returns the row in force after the step.
    RateTarget Update(int receiveKbps, int lossPermille, int rttMs, QualityPreset preset,
                      bool producerOverloaded, int congestedKbps);

private:
    void StepDown();
    void ClearCounters();
};

// Relayed sessions and GDI capture cannot sustain the top rows.
RateTarget ApplyRateCaps(RateTarget target, bool relayed, bool onGdi);

}  // namespace ksv::agent
