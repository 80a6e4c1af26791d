#include "session/frame_pacer.h"

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"
#include "session/frame_stream.h"
#include "session/loop_clock.h"

namespace ksv::agent {
namespace {

constexpr double kIdleFrameIntervalMs = 125.0;
constexpr double kPendingSliceMs = 10.0;
constexpr double kLateFactor = 1.5;
constexpr auto kOverrunPause = std::chrono::milliseconds(2);

}  // namespace

void FramePacer::SetFps(int fps) { frameIntervalMs_ = 1000.0 / std::max(fps, 1); }

std::chrono::steady_clock::time_point FramePacer::BeginIteration() {
    iterationStart_ = platform::SteadyNow();
    return iterationStart_;
}

FramePacer::Ending FramePacer::Measure(bool stillForASecond) const {
    Ending ending;
    const double elapsed = Milliseconds(platform::SteadyNow() - iterationStart_).count();
    double target = frameIntervalMs_;
    if (stillForASecond && frameIntervalMs_ < kIdleFrameIntervalMs) {
        target = kIdleFrameIntervalMs;
        ending.idlePaced = true;
    }
    ending.remainingMs = target - elapsed;
    ending.late = ending.remainingMs <= 0 && elapsed > kLateFactor * frameIntervalMs_;
    return ending;
}

bool FramePacer::SleepOut(const Ending& ending) {
    if (ending.remainingMs <= 0) {
        platform::SleepFor(kOverrunPause);
        return true;
    }
    const auto deadline =
        platform::SteadyNow() + std::chrono::microseconds(static_cast<int64_t>(ending.remainingMs * 1000.0));
    while (!stopping_) {
        double left = Milliseconds(deadline - platform::SteadyNow()).count();
        if (left <= 0) break;
        if (queue_.HasPending()) left = std::min(left, kPendingSliceMs);
        left = std::max(left, 1.0);
        platform::SleepFor(std::chrono::milliseconds(static_cast<int64_t>(left)));
        queue_.PumpPending();
    }
    return !stopping_;
}

}  // namespace ksv::agent
