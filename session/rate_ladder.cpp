#include "session/rate_ladder.h"

#include <algorithm>

namespace ksv::agent {
namespace {

// Reports at or above these count as severe (one step down at once) or
// moderate (one step down after two in a row).
constexpr int kSevereLossPermille = 80;
constexpr int kSevereRttMs = 800;
constexpr int kModerateLossPermille = 30;
constexpr int kModerateRttMs = 450;
constexpr int kModerateReportsToStep = 2;
// An excellent report: something received, a measured round trip below this,
// loss at most this.
constexpr int kExcellentRttMs = 250;
constexpr int kExcellentLossPermille = 10;
// Excellent reports per step up, normally and after a fall; a receive rate
// of 1.5 times the next row in two reports running restores the quick pace.
constexpr int kQuickClimbReports = 2;
constexpr int kSlowClimbReports = 20;
constexpr int kBoostReports = 2;
// After an overload step: overloaded reports that pass before the next step,
// and reports without overload that lift the floor it set.
constexpr int kOverloadCooldownReports = 5;
constexpr int kFloorLifetimeReports = 60;

// The best row a preset may use.
int PresetFloorRow(QualityPreset preset) {
    switch (preset) {
        case QualityPreset::Balanced: return 2;
        case QualityPreset::DataSaver: return 4;
        default: return 0;
    }
}

// The first row whose rate the congested link can carry, or the lowest row.
int CongestionCapRow(int congestedKbps) {
    for (int row = 0; row <= RateLadder::kLowestRow; ++row) {
        if (RateLadderRows[static_cast<size_t>(row)].kbps <= congestedKbps) return row;
    }
    return RateLadder::kLowestRow;
}

}  // namespace

void RateLadder::ClearCounters() {
    upCount = 0;
    moderateCount = 0;
    boostCount = 0;
}

void RateLadder::StepDown() {
    row = std::min(row + 1, kLowestRow);
    downgraded = true;
    ClearCounters();
}

RateTarget RateLadder::Update(int receiveKbps, int lossPermille, int rttMs, QualityPreset newPreset,
                              bool producerOverloaded, int congestedKbps) {
    const int loss = std::clamp(lossPermille, 0, 1000);
    const int rtt = std::max(rttMs, 0);
    const int congested = std::max(congestedKbps, 0);
    const int floor = PresetFloorRow(newPreset);
    const auto current = [this] { return RateLadderRows[static_cast<size_t>(row)]; };

    // A new preset only moves the row into its range and restarts the
    // counting; the rest of this report is not looked at.
    if (newPreset != preset) {
        preset = newPreset;
        row = std::max(row, floor);
        ClearCounters();
        downgraded = false;
        return current();
    }

    // The sender saw the link drain at this rate when it last dropped a
    // frame: fall straight to a row it can carry, and climb no higher while
    // the drop is recent. Holding at that row is no verdict on the rest of
    // the report: an overloaded producer or a lossy link still steps down.
    int congestionLimit = -1;
    if (congested > 0) {
        congestionLimit = CongestionCapRow(congested);
        if (congestionLimit > row) {
            row = congestionLimit;
            downgraded = true;
            ClearCounters();
            return current();
        }
        // Held at that row, the climb starts afresh once the drop is old;
        // a run of moderate reports goes on counting.
        if (congestionLimit == row) {
            upCount = 0;
            boostCount = 0;
        }
    }

    // The agent itself cannot keep up: one step, then a cool-down, and no
    // climbing back above that row for a while.
    if (producerOverloaded) {
        if (overloadCooldown <= 0) {
            row = std::min(row + 1, kLowestRow);
            floorRow = row;
            overloadCooldown = kOverloadCooldownReports;
        } else {
            --overloadCooldown;
        }
        floorAge = 0;
        ClearCounters();
        return current();
    }
    overloadCooldown = 0;
    if (floorRow >= 0 && ++floorAge >= kFloorLifetimeReports) {
        floorRow = -1;
        floorAge = 0;
    }

    if (loss >= kSevereLossPermille || rtt >= kSevereRttMs) {
        StepDown();
        return current();
    }
    if (loss >= kModerateLossPermille || rtt >= kModerateRttMs) {
        if (++moderateCount >= kModerateReportsToStep) StepDown();
        return current();
    }

    moderateCount = 0;
    const bool excellent = receiveKbps >= 1 && rtt >= 1 && rtt < kExcellentRttMs &&
                           loss <= kExcellentLossPermille;
    if (!excellent) {
        upCount = 0;
        boostCount = 0;
        return current();
    }
    const int limit = std::max({floor, floorRow, congestionLimit});
    if (row <= limit) return current();

    int need = downgraded ? kSlowClimbReports : kQuickClimbReports;
    const int nextKbps = RateLadderRows[static_cast<size_t>(row - 1)].kbps;
    if (receiveKbps >= nextKbps * 3 / 2) {
        if (++boostCount >= kBoostReports) need = kQuickClimbReports;
    } else {
        boostCount = 0;
    }
    if (++upCount >= need) {
        upCount = 0;
        --row;
    }
    return current();
}

RateTarget ApplyRateCaps(RateTarget target, bool relayed, bool onGdi) {
    if (relayed) {
        target.fps = std::min(target.fps, 30);
        target.kbps = std::min(target.kbps, 1800);
    }
    if (onGdi) {
        target.fps = std::min(target.fps, 30);
        target.kbps = std::min(target.kbps, 12000);
    }
    return target;
}

}  // namespace ksv::agent
