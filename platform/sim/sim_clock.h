// A simulated clock for tests: time stands still until a test advances it or
// the code under test sleeps, and every sleep advances it by exactly its length.
// It keeps microseconds, so that a test can spend the fraction of a
// millisecond that a loop's pacing rounds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace ksv::platform::sim {

class SimClock final : public Clock {
public:
    explicit SimClock(uint64_t startTickMs = 1000000);

    uint64_t TickCount64() override;
    std::chrono::steady_clock::time_point SteadyNow() override;
    void SleepFor(std::chrono::milliseconds duration) override;

    // Moves time on without a sleep (work that took this long).
    void Advance(std::chrono::microseconds duration);
    // Every sleep asked for so far, in call order.
    std::vector<std::chrono::milliseconds> Sleeps() const;

private:
    std::atomic<int64_t> nowUs_;
    mutable std::mutex sleepsMutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

// Installs a SimClock for the life of the object and restores the machine's
// clock afterwards.
class ScopedSimClock {
public:
    explicit ScopedSimClock(uint64_t startTickMs = 1000000);
    ~ScopedSimClock();
    ScopedSimClock(const ScopedSimClock&) = delete;
    ScopedSimClock& operator=(const ScopedSimClock&) = delete;

    SimClock& operator*() { return clock_; }
    SimClock* operator->() { return &clock_; }

private:
    SimClock clock_;
};

}  // namespace ksv::platform::sim
