// The capture loop's time: whole milliseconds since the loop started, on the
// steady clock of platform/clock.h, so that tests can run the loop on
// simulated time. Every Now() is a fresh reading.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace ksv::agent {

// Measured durations (a capture, an encoding, an iteration's work).
using Milliseconds = std::chrono::duration<double, std::milli>;

inline double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return Milliseconds(platform::SteadyNow() - start).count();
}

class LoopClock {
public:
    LoopClock() : start_(platform::SteadyNow()) {}

    int64_t Now() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(platform::SteadyNow() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace ksv::agent
